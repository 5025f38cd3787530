// A world with the host's services and object model, and scenario-runner objects made in it, for the
// tests of the scenario runner.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "Kestrun/Kestrun.h"
#include "zel/ZELAny.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELResult.h"
#include "zel/ZELTypeCode.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/ObjectModelScript.h"
#include "zelhost/World.h"

namespace kestrun_test {

class KestrunTest : public testing::Test {
protected:
    KestrunTest() {
        world.services();
        world.objectModel();
    }

    // A new service object made as its factory would (reference count 1, held by the test).
    ZEL::JXR::Kestrun& makeKestrun() {
        auto* service = new ZEL::JXR::Kestrun(nullptr);
        held_.emplace_back(static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(service));
        return *service;
    }

    zelhost::FrameworkServices& services() { return world.services(); }
    zelhost::ObjectModel& objectModel() { return world.objectModel(); }

    zelhost::World world;

private:
    // Given back before the world ends.
    std::vector<ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>> held_;
};

// Restores the kernel's error policy at the end of a scope.
class ErrorPolicyScope {
public:
    explicit ErrorPolicyScope(ZEL::ZELErrorPolicy policy) : previous_(ZEL::getErrorPolicy_20_2()) {
        ZEL::setErrorPolicy_20_2(policy);
    }
    ~ErrorPolicyScope() { ZEL::setErrorPolicy_20_2(previous_); }
    ErrorPolicyScope(const ErrorPolicyScope&) = delete;
    ErrorPolicyScope& operator=(const ErrorPolicyScope&) = delete;

private:
    ZEL::ZELErrorPolicy previous_;
};

// A result's parameters as texts: strings as they are, int32 in decimal, uint64 with a "u" before it.
inline std::vector<std::string> paramsOf(const ZEL::ZELResult_20_2& result) {
    std::vector<std::string> out;
    for (const ZEL::ZELAny_20_2& any : result.getParams()) {
        icu::UnicodeString wide;
        if (ZEL::JXR::extractUString(any, wide)) {
            out.push_back(zelhost::utf8(wide));
            continue;
        }
        ZEL::ZELReadPosition position = any.stream->beginRead();
        if (any.typeCode.equals(ZEL::getTC_ZEL_ZELString_20_2()))
            out.push_back(any.stream->readString(position));
        else if (any.typeCode.equals(ZEL::getTC_ZEL_ZELInt32_20_2()))
            out.push_back(std::to_string(any.stream->readInt32(position)));
        else if (any.typeCode.equals(ZEL::getTC_ZEL_ZELUInt64_20_2()))
            out.push_back("u" + std::to_string(any.stream->readUInt64(position)));
        else
            out.push_back("<" + any.getTypeDesc() + ">");
    }
    return out;
}

// The transient-data step of a modes run that found no flexible modes.
inline zelhost::TransientStep noFlexibleModesFound() {
    zelhost::TransientStep step;
    step.noFlexibleModesFound = true;
    return step;
}

}  // namespace kestrun_test
