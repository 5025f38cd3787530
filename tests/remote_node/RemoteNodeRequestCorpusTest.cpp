// The seeds of the remote node request fuzz target: written when ZEL_WRITE_FUZZ_CORPUS is set (after a
// change of the kernel's encoding); otherwise each committed seed must still decode to the record it was
// made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "RmtNodeTaskInputWriter.h"
#include "remote_node/RmtNodeTaskInput.h"
#include "zel/ZELAny.h"

namespace ZEL {
namespace {

const std::filesystem::path kCorpus =
    std::filesystem::path(ZEL_SOURCE_DIR) / "fuzz" / "corpus" / "RemoteNodeRequest";

std::vector<std::pair<std::string, ZELAny_20_2>> seeds() {
    std::vector<std::pair<std::string, ZELAny_20_2>> out;
    const JXR::RmtNodeTaskInput request = RemoteNodeTesting::exampleRequest();
    for (int fields : {RemoteNodeTesting::kRmtNodeTaskInputFields, 5}) {
        ZELAny_20_2 any;
        RemoteNodeTesting::writeRmtNodeTaskInput(any, request, fields);
        out.emplace_back("request-" + std::to_string(fields) + "-fields", std::move(any));
    }
    return out;
}

TEST(RemoteNodeRequestFuzzCorpus, SeedsDecodeToTheRecordsTheyWereMadeFrom) {
    const bool write = std::getenv("ZEL_WRITE_FUZZ_CORPUS") != nullptr;
    if (write) std::filesystem::create_directories(kCorpus);
    for (const auto& [name, any] : seeds()) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = kCorpus / (name + ".bin");
        const std::vector<uint8_t> wire = any.toWire();
        if (write) {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(wire.data()), static_cast<std::streamsize>(wire.size()));
            ASSERT_TRUE(out.good());
        }
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in.good()) << file << " is missing; run with ZEL_WRITE_FUZZ_CORPUS=1 to write the seeds";
        const std::vector<uint8_t> stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(ZELAny_20_2::fromWire(stored.data(), stored.size()).equals(any))
            << file << " no longer matches the writer; run with ZEL_WRITE_FUZZ_CORPUS=1 to write it again";
    }
}

}  // namespace
}  // namespace ZEL
