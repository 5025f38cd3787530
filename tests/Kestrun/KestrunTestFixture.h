// A world with the host's services and object model, and scenario-runner objects made in it, for the
// tests of the scenario runner.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Kestrun/Kestrun.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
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

}  // namespace kestrun_test
