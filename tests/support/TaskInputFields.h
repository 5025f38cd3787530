// One field-by-field comparison of remote node request records, for the component's record and the host's
// record of the same shape alike.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "zel/ZELRecords.h"

namespace ZELTest {

/// Expects every field of a equal to that of b; extraInputs by count only (any-values compare by content
/// in the tests that need it).
template <class A, class B>
void expectSameFields(const A& a, const B& b) {
    const auto ids = [](const auto& guids) { return std::vector<ZEL::ObjectId>(guids.begin(), guids.end()); };
    EXPECT_EQ(a.updateArg1, b.updateArg1);
    EXPECT_EQ(a.updateArg2, b.updateArg2);
    EXPECT_EQ(ids(a.updateGuids), ids(b.updateGuids));
    EXPECT_EQ(a.objectName, b.objectName);
    EXPECT_EQ(a.objectId, b.objectId);
    EXPECT_EQ(a.nodeWord, b.nodeWord);
    EXPECT_EQ(a.project.name, b.project.name);
    EXPECT_EQ(a.project.host, b.project.host);
    EXPECT_EQ(a.project.path, b.project.path);
    EXPECT_EQ(a.project.mode, b.project.mode);
    EXPECT_EQ(a.model.name, b.model.name);
    EXPECT_EQ(a.model.host, b.model.host);
    EXPECT_EQ(a.model.path, b.model.path);
    EXPECT_EQ(a.model.mode, b.model.mode);
    EXPECT_EQ(a.model.block, b.model.block);
    EXPECT_EQ(a.scenarioId, b.scenarioId);
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.extraInputs.size(), b.extraInputs.size());
    EXPECT_EQ(a.logging, b.logging);
}

}  // namespace ZELTest
