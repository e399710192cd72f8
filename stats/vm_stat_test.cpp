// Tests of vm_stat's parser and of the five-second throttle shared by samplers.
#include "stats/vm_stat.hpp"

#include <gtest/gtest.h>

#include "testing/fixture.hpp"

namespace palvo_stats {
namespace {

using namespace std::chrono_literals;

// Shared by the parser and throttle tests. It holds near misses such as "Pages stored in
// compressor" beside "Pages occupied by compressor", so a parser matching keys loosely would pick
// up 456789 instead of 123456.
constexpr std::string_view kVmStat =
    "Mach Virtual Memory Statistics: (page size of 4096 bytes)\n"
    "Pages free:                               54321.\n"
    "Pages active:                            987654.\n"
    "Pages inactive:                          876543.\n"
    "Pages speculative:                        12345.\n"
    "Pages throttled:                              0.\n"
    "Pages wired down:                        345678.\n"
    "Pages purgeable:                          23456.\n"
    "\"Translation faults\":                  123456789.\n"
    "Pages copy-on-write:                    2345678.\n"
    "File-backed pages:                       345678.\n"
    "Anonymous pages:                        1234567.\n"
    "Pages stored in compressor:              456789.\n"
    "Pages occupied by compressor:            123456.\n"
    "Decompressions:                          234567.\n"
    "Swapouts:                                     0.\n";

TEST(VmStatParse, ReadsWiredAndCompressedByTheirRealKeys) {
    struct Case {
        std::string_view name;
        std::string text;
        std::optional<VmStatDetails> expected;
    };
    // Expected figures list compressed before wired, the order of the struct's fields. Only the
    // recorded output has a header line; the other cases fall back to 4096 bytes a page.
    const Case cases[] = {
        {"recorded output", std::string(kVmStat),
         VmStatDetails{123456ull * 4096, 345678ull * 4096}},
        {"crlf, spaces inside, a second colon",
         "Pages wired down:  1 000.\r\nPages occupied by compressor: +7.: trailing\r\n",
         VmStatDetails{7ull * 4096, 1000ull * 4096}},
        {"neither key: zero, not nothing", "Pages free: 5.\nPages active: 6.\n",
         VmStatDetails{0, 0}},
        {"unparsable values count 0",
         "Pages wired down: lots.\nPages occupied by compressor: -3.\n", VmStatDetails{0, 0}},
        {"keys the tool does not print", "Wired Pages: 5.\nOccupied by compressor: 6.\n",
         VmStatDetails{0, 0}},
        {"a line without a colon ends the reading", "Pages wired down: 5.\ngarbage\n",
         std::nullopt},
        {"a blank line has no colon either", "Pages wired down: 5.\n\nPages free: 1.\n",
         std::nullopt},
        {"empty output", "", VmStatDetails{0, 0}},
    };
    // The case's name is streamed into the failure message, since every row fails on this same
    // line.
    for (const Case& c : cases) EXPECT_EQ(parse_vm_stat(c.text), c.expected) << c.name;
}

TEST(VmStatParse, PagesAreOfTheSizeTheHeaderLineGives) {
    // Kept apart from the header so that each row changes nothing but the page size.
    const std::string counts =
        "Pages wired down:                        100.\n"
        "Pages occupied by compressor:            10.\n";
    // The last rows have a header that yields no size: nothing after the colon, a zero, a word in
    // place of the number, and a number without " bytes" after it. Each has to fall back to 4096
    // rather than make the whole parse fail.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"Mach Virtual Memory Statistics: (page size of 16384 bytes)\n", 16384},
        {"Mach Virtual Memory Statistics: (page size of 4096 bytes)\n", 4096},
        {"Mach Virtual Memory Statistics: (page size of 65536 bytes)\r\n", 65536},
        {"", 4096},
        {"Mach Virtual Memory Statistics:\n", 4096},
        {"Mach Virtual Memory Statistics: (page size of 0 bytes)\n", 4096},
        {"Mach Virtual Memory Statistics: (page size of many bytes)\n", 4096},
        {"Mach Virtual Memory Statistics: (page size of 16384)\n", 4096},
    };
    for (const auto& [header, size] : cases) {
        // With 16384 this expects 163840 compressed and 1638400 wired bytes.
        EXPECT_EQ(parse_vm_stat(std::string(header) + counts),
                  (VmStatDetails{10 * size, 100 * size}))
            << header;
    }
}

TEST(VmStatCache, RunsOnlyAfterFiveSecondsSinceThePreviousCall) {
    palvo_testing::FakeRunner runner;
    runner.on("/usr/bin/vm_stat", std::string(kVmStat));
    VmStatCache cache;
    // Any start but 0 works; the cache reads a stored 0 as "never called".
    const std::uint64_t t0 = 1'700'000'000'000;
    const VmStatDetails figures{123456ull * 4096, 345678ull * 4096};

    // Polling every 1.8 s: the first call runs the tool, the others reuse it.
    for (std::uint64_t t = t0; t < t0 + 10 * 1800; t += 1800) {
        EXPECT_EQ(cache.details(runner, "/usr/bin/vm_stat", t, 3s), figures);
    }
    // The ten calls span 16200 ms, well beyond the limit, yet one run is enough: each call
    // restarts the interval, and the gap seen is always 1800 ms.
    EXPECT_EQ(runner.calls().size(), 1u);
    // 5000 ms after the previous call is still too soon; 5001 is not.
    const std::uint64_t last = t0 + 9 * 1800;
    (void)cache.details(runner, "/usr/bin/vm_stat", last + 5000, 3s);
    // This throttled call still moved the stored time to last + 5000, which is why the next one
    // adds 5001 on top of that and not to `last`.
    EXPECT_EQ(runner.calls().size(), 1u);
    (void)cache.details(runner, "/usr/bin/vm_stat", last + 5000 + 5001, 3s);
    EXPECT_EQ(runner.calls().size(), 2u);

    // The run carries a time limit: it happens while the sampler's lock is held.
    auto command = runner.commands().back();
    EXPECT_TRUE(command.args.empty());
    ASSERT_TRUE(command.timeout);
    // The 3 s given to `details` must reach the command; a limit left unset would already stop the
    // test at the assertion above.
    EXPECT_LE(*command.timeout, 5s);
}

TEST(VmStatCache, FailuresAnswerNothingAndKeepTheCache) {
    palvo_testing::FakeRunner runner;
    VmStatCache cache;
    // Advanced inside the calls below: steps of 6000 ms pass the throttle, steps of 100 or 10 ms
    // stay within it.
    std::uint64_t t = 1'000'000;
    // Not started, and nothing cached yet.
    EXPECT_EQ(cache.details(runner, "/usr/bin/vm_stat", t, 3s), std::nullopt);
    // Within the throttle the empty cache answers nothing, without a run.
    EXPECT_EQ(cache.details(runner, "/usr/bin/vm_stat", t += 100, 3s), std::nullopt);
    // The failed start is the one call counted; the second came 100 ms later and was answered from
    // the empty cache.
    EXPECT_EQ(runner.calls().size(), 1u);

    runner.on("vm_stat", "Pages wired down: 2.\n");
    // Two wired pages of 4096 bytes make 8192, and the missing compressor line counts 0. This
    // success fills the cache that the failures below must leave alone.
    EXPECT_EQ(cache.details(runner, "/usr/bin/vm_stat", t += 6000, 3s), (VmStatDetails{0, 8192}));
    // Two ways to fail: the first output parses but comes with exit code 1, so 9 pages must not
    // replace the cached 2; the second exits with 0 but has no colon to parse.
    for (auto [out, code] :
         {std::pair{std::string("Pages wired down: 9.\n"), 1}, {std::string("no colon\n"), 0}}) {
        runner.on("vm_stat", out, code);
        // The failing run itself answers nothing, not the older figures; those come back only from
        // the throttled call 10 ms later.
        EXPECT_EQ(cache.details(runner, "/usr/bin/vm_stat", t += 6000, 3s), std::nullopt) << out;
        // The good figures stay for the throttled calls that follow.
        EXPECT_EQ(cache.details(runner, "/usr/bin/vm_stat", t += 10, 3s), (VmStatDetails{0, 8192}))
            << out;
    }
}

}  // namespace
}  // namespace palvo_stats
