/*
 * Checks the shape of the text that makeUUID returns and that it does not repeat, over many calls
 * because the result differs each time.
 */
#include "audio/hal/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace halvora::hal {
namespace {

TEST(MakeUUID, StandardUpperCaseVersion4Text) {
    for (int i = 0; i < 64; ++i) {
        const std::string uuid = makeUUID();
        // Stops the test on a wrong length, because the fixed indexes below need 36 characters.
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        for (std::size_t k = 0; k < uuid.size(); ++k) {
            // Groups of 8, 4, 4, 4 and 12 digits put the dashes here.
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(uuid[k], '-') << uuid;
            } else {
                const char c = uuid[k];
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << uuid << " at " << k;
            }
        }
        EXPECT_EQ(uuid[14], '4') << "version nibble: " << uuid;
        // The top two bits of this digit are binary 10, which leaves 8, 9, A and B.
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << "variant: " << uuid;
    }
}

TEST(MakeUUID, NoRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i)
        EXPECT_TRUE(seen.insert(makeUUID()).second);
}

} // namespace
} // namespace halvora::hal
