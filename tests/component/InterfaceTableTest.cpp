// The interface table that the skeletons and the task base walk: row order, both words, and a null out.
#include <gtest/gtest.h>

#include <array>

#include "component/InterfaceTable.h"

namespace ZEL::JXR::Generated {
namespace {

struct First {
    virtual ~First() = default;
    int first = 1;
};
struct Second {
    virtual ~Second() = default;
    int second = 2;
};
struct Object : First, Second {};

constexpr ZELUUID kFirstId{0x1111, 0x2222};
constexpr ZELUUID kSecondId{0x3333, 0x4444};

// The second identifier twice: the row that comes first answers it.
constexpr std::array<InterfaceRow<Object>, 3> kRows = {
    interfaceRow<Object, First>(kFirstId),
    interfaceRow<Object, Second>(kSecondId),
    interfaceRow<Object, First>(kSecondId),
};

TEST(InterfaceTable, AMatchingRowHandsOutItsSubObjectInRowOrder) {
    Object object;
    void* out = nullptr;
    ASSERT_TRUE(findInterfaceRow<Object>(kRows, object, kFirstId, &out));
    EXPECT_EQ(out, static_cast<First*>(&object));
    ASSERT_TRUE(findInterfaceRow<Object>(kRows, object, kSecondId, &out));
    EXPECT_EQ(out, static_cast<Second*>(&object));
}

TEST(InterfaceTable, NoMatchOrANullOutLeavesTheAnswerToTheMissPath) {
    Object object;
    struct Case {
        const char* what;
        ZELUUID id;
    };
    const Case misses[] = {
        {"second word differs", {kFirstId.first, kFirstId.second + 1}},
        {"first word differs", {kSecondId.first + 1, kSecondId.second}},
        {"words swapped", {kFirstId.second, kFirstId.first}},
    };
    for (const Case& c : misses) {
        SCOPED_TRACE(c.what);
        void* sentinel = &object;
        void* out = sentinel;
        EXPECT_FALSE(findInterfaceRow<Object>(kRows, object, c.id, &out));
        EXPECT_EQ(out, sentinel);
    }
    // A known identifier with nowhere to write it.
    EXPECT_FALSE(findInterfaceRow<Object>(kRows, object, kFirstId, nullptr));
    EXPECT_FALSE(findInterfaceRow<Object>(kRows, object, kSecondId, nullptr));
}

}  // namespace
}  // namespace ZEL::JXR::Generated
