// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "model/LeanText.h"

namespace tessmoor {
namespace {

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

}  // namespace
}  // namespace tessmoor
