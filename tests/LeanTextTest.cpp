// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/LeanText.h"

namespace tessmoor {
namespace {

// Checks a text built from pieces that several texts may share: what it reads back as, how little
// it stores, and which storage it hands out when recycled. The expected text is built separately
// as std::string.
TEST(LeanText, appendingSharesStorageAndKeepsBytes) {
    LeanText a;
    a.Append("abc");
    a.AppendBlanks(1000000);
    LeanText b;
    b.Append("x");
    b.Append(a);
    a.Append("more");  // growing a later does not change b
    b.AppendBlanks(2);
    b.Append(a);
    const std::string expectedA = "abc" + std::string(1000000, ' ') + "more";
    EXPECT_EQ(a.ToString(), expectedA);
    EXPECT_EQ(b.ToString(),
              "x" + std::string("abc") + std::string(1000000, ' ') + "  " + expectedA);
    EXPECT_TRUE(b == b.ToString());
    // b is "x", the early a, two blanks and the late a, so 1000001 with 6 reads five blanks and
    // the "a" at 1000006. A count past the end is cut short, and a start right at the end gives an
    // empty text, as substr does.
    for (const auto& [from, count] : {std::pair<uint64_t, uint64_t>{0, 1},
                                      {2, 5},
                                      {3, 1000000},
                                      {1000001, 6},
                                      {b.Size() - 3, 100},
                                      {b.Size(), 1}}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(b.Slice(from, count).ToString(), b.ToString().substr(from, count));
    }
    EXPECT_FALSE(b == a.ToString());
    EXPECT_LT(b.StorageBytes(), 100000u);  // the blanks are counted, not stored
}

TEST(LeanText, recyclingGivesBackOnlyTheStorageThatNoOtherTextShares) {
    LeanText a;
    a.AppendOwned(std::string(100000, 'a'));
    a.Append("own");
    LeanText b;
    b.Append(a, 0, 10);  // shares the first storage alone
    std::vector<std::string> given;
    a.Recycle([&](std::string&& storage) { given.push_back(std::move(storage)); });
    EXPECT_TRUE(a.Empty());
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0], "own");
    EXPECT_EQ(b.ToString(), std::string(10, 'a'));
    b.Recycle([&](std::string&& storage) { given.push_back(std::move(storage)); });
    ASSERT_EQ(given.size(), 2u);
    // b showed only 10 bytes, yet as the last holder it gives back the whole storage.
    EXPECT_EQ(given[1].size(), 100000u);
}

}  // namespace
}  // namespace tessmoor
