// Version splitting and ordering.
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace palvo_updater::version {
namespace {

// Some rows show one rule meeting another. In "1.+2.-3" the text from "+" on goes first, so the
// "-3" behind it makes no pre-release and the empty piece after "1." counts 0. "V2.0" keeps its
// capital letter, so "V2" is not a number. 18446744073709551616 is one past the largest 64-bit
// value and counts 0 instead of wrapping.
TEST(Version, SplitKeepsNumbersAndPreReleaseApart) {
    const std::vector<std::pair<std::string, SplitVersion>> cases = {
        {"1.2.3", {{1, 2, 3}, {}}},
        {"  vv2.0 ", {{2, 0}, {}}},
        {"V2.0", {{0, 0}, {}}},
        {"", {{0}, {}}},
        {"1..2", {{1, 0, 2}, {}}},
        {"1.x", {{1, 0}, {}}},
        {"1.+2.-3", {{1, 0}, {}}},
        {"1.2-rc+x-y", {{1, 2}, {"rc"}}},
        {"1.0-rc.1-b+build.5", {{1, 0}, {"rc", "1-b"}}},
        {"1.0-", {{1, 0}, {}}},
        {"1.0-a..b", {{1, 0}, {"a", "", "b"}}},
        {"18446744073709551615.18446744073709551616", {{18446744073709551615ULL, 0}, {}}},
        {"banana", {{0}, {}}},
    };
    for (const auto& [text, split] : cases) {
        // Equality compares both lists with their lengths, so {1, 2} would not pass for {1, 2, 0}.
        // The text is printed because the loop hides which row failed.
        EXPECT_EQ(split_version(text), split) << text;
    }
}

// A false result alone does not tell equal from older, so pairs such as "1.2" and "1.2.0" appear
// in both directions. "V1.0" reads as 0.0 and loses to 0.1.3, while "V0.2" reads as 0.2 and wins.
// The row with \xC3 against "z" needs bytes compared as unsigned: 0xC3 is above 0x7A, but negative
// as a signed char.
TEST(Version, NewerFollowsReleaseOrder) {
    // candidate, current, newer
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"0.1.4", "0.1.3", true},
        {"v0.1.4", "0.1.3", true},
        {"  0.1.4\t", "0.1.3", true},
        {"0.1.3.1", "0.1.3", true},
        {"0.2", "0.1.3", true},
        {"0.1.3", "0.1.3", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"0.1.3-rc.1", "0.1.3", false},
        {"0.1.3", "0.1.3-rc.1", true},
        {"0.1.3-rc.2", "0.1.3-rc.1", true},
        {"0.1.3-rc.10", "0.1.3-rc.9", true},
        {"0.1.3-rc", "0.1.3-rc.1", false},
        {"0.1.3-rc.1", "0.1.3-rc", true},
        {"0.1.3-beta", "0.1.3-alpha", true},
        {"0.1.3-rc.1", "0.1.3-1", true},
        {"0.1.3-1", "0.1.3-rc.1", false},
        {"0.1.3-01", "0.1.3-1", false},
        {"0.1.3-1", "0.1.3-01", false},
        // Pre-release numbers beyond 64 bits still compare as numbers.
        {"1.0.0-100000000000000000000", "1.0.0-99999999999999999999", true},
        {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000", false},
        {"1.0.0-18446744073709551616", "1.0.0-18446744073709551615", true},
        {"1.0.0-0018446744073709551616", "1.0.0-18446744073709551616", false},
        {"1.0.0-18446744073709551616", "1.0.0-0018446744073709551616", false},
        {"1.0.0-rc", "1.0.0-100000000000000000000", true},
        {"1.0.0-100000000000000000000", "1.0.0-rc", false},
        {"1.0.0-+5", "1.0.0-4", true},
        {"0.1.3-\xC3\xA9", "0.1.3-z", true},
        {"0.1.3+5", "0.1.3", false},
        {"1.0-", "1.0", false},
        {"1.0", "1.0-", false},
        {"banana", "0.1.3", false},
        {"V1.0", "0.1.3", false},
        {"V0.2", "0.1.3", true},
        {"0.10", "0.9", true},
    };
    for (const auto& [candidate, current, newer] : cases) {
        EXPECT_EQ(is_newer(candidate, current), newer) << candidate << " vs " << current;
    }
}

}  // namespace
}  // namespace palvo_updater::version
