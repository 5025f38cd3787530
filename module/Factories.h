// The generated factories of the two services and their interface descriptors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELServiceAccess.h"
#include "zel/ZELSmartPointer.h"

namespace ZEL::JXR::Generated {

// A service's 128-bit interface fingerprint, written first in its descriptor as 32 lower-case hex digits.
struct InterfaceFingerprint {
    uint64_t first;
    uint64_t second;
};

inline constexpr InterfaceFingerprint kKestrunFingerprint{0x5d1e0a7c93b24f61ULL, 0x8c27e4f0b5a3d912ULL};
inline constexpr InterfaceFingerprint kRmtNodeExecutorSvcFingerprint{0xa43f9b0e2c7d4e85ULL,
                                                                     0x91b6f3d8047ac25eULL};

inline constexpr char kKestrunServiceName[] = "ZEL.JXR.Kestrun";
inline constexpr char kRmtNodeExecutorSvcServiceName[] = "ZEL.JXR.RmtNodeExecutorSvc";

namespace Detail {

constexpr char hexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

}  // namespace Detail

// The fingerprint's digits, "02020322030", the service name's bytes in hex, the fingerprint's digits again
// with each character in hex, and "2;". NameSize counts the name's terminating zero.
template <std::size_t NameSize>
constexpr auto interfaceDescriptor(const InterfaceFingerprint& fingerprint,
                                   const char (&serviceName)[NameSize]) {
    constexpr std::size_t kNameLength = NameSize - 1;
    std::array<char, 32 + 11 + 2 * kNameLength + 64 + 2> out{};
    std::array<char, 32> digits{};
    for (std::size_t i = 0; i < 16; ++i) {
        digits[i] = Detail::hexDigit(static_cast<unsigned>(fingerprint.first >> (60 - 4 * i)));
        digits[16 + i] = Detail::hexDigit(static_cast<unsigned>(fingerprint.second >> (60 - 4 * i)));
    }
    std::size_t at = 0;
    for (char c : digits) out[at++] = c;
    for (char c : std::string_view("02020322030")) out[at++] = c;
    for (std::size_t i = 0; i < kNameLength; ++i) {
        const auto byte = static_cast<unsigned char>(serviceName[i]);
        out[at++] = Detail::hexDigit(byte >> 4);
        out[at++] = Detail::hexDigit(byte);
    }
    for (char c : digits) {
        out[at++] = Detail::hexDigit(static_cast<unsigned char>(c) >> 4);
        out[at++] = Detail::hexDigit(static_cast<unsigned char>(c));
    }
    out[at++] = '2';
    out[at++] = ';';
    return out;
}

inline constexpr auto kKestrunDescriptor = interfaceDescriptor(kKestrunFingerprint, kKestrunServiceName);
inline constexpr auto kRmtNodeExecutorSvcDescriptor =
    interfaceDescriptor(kRmtNodeExecutorSvcFingerprint, kRmtNodeExecutorSvcServiceName);

static_assert(kKestrunDescriptor.size() == 139);
static_assert(kRmtNodeExecutorSvcDescriptor.size() == 161);

constexpr std::string_view descriptorText(const auto& descriptor) {
    return {descriptor.data(), descriptor.size()};
}

// Shared by both factories: "MajorVersion" 8, "MinorVersion" 0, anything else empty.
std::string factoryVersionInfo(const std::string& key);

// Each factory publishes itself on construction; the kernel owns it from then on and deletes it.
class KestrunFactory final : public Framework::ZELFactory_20_2 {
public:
    explicit KestrunFactory(const ZELSmartPointer<Framework::ZELIServicePublisherInterface>& publisher);

    std::string getImplementationName() override;
    // A new ZEL::JXR::Kestrun; the kernel owns it through its reference count.
    Framework::ZELServiceAccess_20_2* createService(Framework::ZELIFactoryAccess* factoryAccess) override;
    std::string getVersionInfo(const std::string& key) override;

protected:
    ~KestrunFactory() override;
};

class RmtNodeExecutorSvcFactory final : public Framework::ZELFactory_20_2 {
public:
    explicit RmtNodeExecutorSvcFactory(
        const ZELSmartPointer<Framework::ZELIServicePublisherInterface>& publisher);

    std::string getImplementationName() override;
    // A new ZEL::JXR::RmtNodeExecutorSvc; its constructor's exceptions pass to the caller.
    Framework::ZELServiceAccess_20_2* createService(Framework::ZELIFactoryAccess* factoryAccess) override;
    std::string getVersionInfo(const std::string& key) override;

protected:
    ~RmtNodeExecutorSvcFactory() override;
};

}  // namespace ZEL::JXR::Generated
