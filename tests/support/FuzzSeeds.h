// The seed corpora of the fuzz targets: written from the writers when ZEL_WRITE_FUZZ_CORPUS is set (after a
// change of the kernel's encoding); otherwise each committed seed must still decode to the value it was
// made from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "zel/ZELAny.h"

namespace zel_test {

using FuzzSeeds = std::vector<std::pair<std::string, ZEL::ZELAny_20_2>>;

inline void checkFuzzSeeds(const std::filesystem::path& corpus, const FuzzSeeds& seeds) {
    const bool write = std::getenv("ZEL_WRITE_FUZZ_CORPUS") != nullptr;
    if (write) std::filesystem::create_directories(corpus);
    for (const auto& [name, any] : seeds) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = corpus / (name + ".bin");
        if (write) {
            const std::vector<uint8_t> wire = any.toWire();
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(wire.data()), static_cast<std::streamsize>(wire.size()));
            ASSERT_TRUE(out.good());
        }
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in.good()) << file << " is missing; run with ZEL_WRITE_FUZZ_CORPUS=1 to write the seeds";
        const std::vector<uint8_t> stored{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
        EXPECT_TRUE(ZEL::ZELAny_20_2::fromWire(stored.data(), stored.size()).equals(any))
            << file << " no longer matches the writers; run with ZEL_WRITE_FUZZ_CORPUS=1 to write it again";
    }
}

}  // namespace zel_test
