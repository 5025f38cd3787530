// Helpers of the kernel value-type tests: a reference-counting fake service, wire forms built by hand and
// the check that a read is refused with the marshaller's read error.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zel/ZELException.h"
#include "zel/ZELIServiceInterface.h"
#include "zel/ZELMarshaller.h"

namespace ZEL::TestSupport {

// Counts its references and records when the last one is given back.
class CountingService final : public ZELIServiceInterface {
public:
    explicit CountingService(bool* destroyed = nullptr) : destroyed_(destroyed) {}

    void addReference() override { references.fetch_add(1); }
    void releaseReference(void** status) override {
        *status = nullptr;
        if (references.fetch_sub(1) == 1 && destroyed_ != nullptr) *destroyed_ = true;
    }
    int32_t getInterface(const ZELUUID&, void**) override { return 1; }
    std::string getImplementationName() override { return "CountingService"; }
    int64_t getInstanceID() override { return reinterpret_cast<int64_t>(this); }

    std::atomic<int32_t> references{1};

private:
    bool* destroyed_;
};

inline void appendLittle32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The marshaller's wire form of the given bytes and mark offsets, valid or not.
inline std::vector<uint8_t> wireOf(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& marks,
                                   uint32_t version = 1) {
    std::vector<uint8_t> wire = {'Z', 'E', 'L', 'M'};
    appendLittle32(wire, version);
    appendLittle32(wire, static_cast<uint32_t>(bytes.size()));
    wire.insert(wire.end(), bytes.begin(), bytes.end());
    appendLittle32(wire, static_cast<uint32_t>(marks.size()));
    for (uint32_t mark : marks) appendLittle32(wire, mark);
    return wire;
}

// A stream holding exactly bytes and marks, as a stream from outside would.
inline ZELMarshaller_20_2 streamOf(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& marks) {
    const std::vector<uint8_t> wire = wireOf(bytes, marks);
    return ZELMarshaller_20_2::fromWire(wire.data(), wire.size());
}

// The first cut bytes of stream, with the marks that still fit.
inline ZELMarshaller_20_2 truncated(const ZELMarshaller_20_2& stream, std::size_t cut) {
    std::vector<uint8_t> bytes(stream.bytes().begin(),
                               stream.bytes().begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<uint32_t> marks;
    for (uint32_t mark : stream.markOffsets())
        if (mark + 16 <= cut) marks.push_back(mark);
    return streamOf(bytes, marks);
}

// f must raise the marshaller's read error, with fragment in its text when one is given.
template <class F>
void expectReadError(F&& f, const std::string& fragment = "") {
    try {
        f();
        ADD_FAILURE() << "no read error raised" << (fragment.empty() ? "" : " (expected: " + fragment + ")");
    } catch (const ZELSystemException_20& error) {
        EXPECT_EQ(error.getCode(), kMarshalReadError) << error.what();
        if (!fragment.empty()) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(fragment));
        }
    }
}

}  // namespace ZEL::TestSupport
