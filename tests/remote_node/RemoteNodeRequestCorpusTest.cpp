// The seeds of the remote node request fuzz target, checked against the writer they were made with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "RmtNodeTaskInputWriter.h"
#include "remote_node/RmtNodeTaskInput.h"
#include "support/FuzzSeeds.h"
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
    zel_test::checkFuzzSeeds(kCorpus, seeds());
}

}  // namespace
}  // namespace ZEL
