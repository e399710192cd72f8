// Tests of the whole-file reader: what it refuses, and that refusing never blocks.
#include "core/read_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/fixture.hpp"

namespace palvo_core::read_file {
namespace {

using palvo_testing::TempHome;

// Flattens a result into one string, so a single equality check covers both success and failure.
// The "ok:" mark keeps file content from being mistaken for an error message with the same text.
std::string outcome(const Result<std::string>& read) {
    if (read) return "ok:" + *read;
    return read.error().message();
}

TEST(ReadRegular, RefusesEverythingButARegularFileWithinTheCap) {
    TempHome home;
    const auto text = home.text_file("plain", "hello");
    const auto fifo = home.resolve("fifo");
    // Asserted, because without the pipe its cases would report a missing file and not the refusal
    // of a pipe.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto fifo_link = home.link("fifo-link", fifo);
    // Reached through a link, so its case needs Follow; under NoFollow the link itself would be
    // refused before the device was looked at.
    const auto zero = home.link("zero", "/dev/zero");
    const auto text_link = home.link("plain-link", text);
    const auto folder = home.dir("folder");
    const std::string prefix = "io error while accessing ";

    struct Case {
        std::filesystem::path file;
        // The cap is inclusive: "hello" has 5 bytes, so 5 passes and 4 fails with EFBIG.
        std::size_t cap;
        LinkPolicy links;
        std::string expected;
    };
    const Case cases[] = {
        {text, 5, LinkPolicy::NoFollow, "ok:hello"},
        {text_link, 5, LinkPolicy::Follow, "ok:hello"},
        {text_link, 5, LinkPolicy::NoFollow,
         prefix + text_link.string() + ": a symbolic link, which is not followed here"},
        {text, 4, LinkPolicy::NoFollow, prefix + text.string() + ": File too large (os error 27)"},
        // A named pipe without a writer would block a plain open (and a read) forever.
        {fifo, 100, LinkPolicy::NoFollow, prefix + fifo.string() + ": not a regular file"},
        {fifo_link, 100, LinkPolicy::Follow, prefix + fifo_link.string() + ": not a regular file"},
        // An endless device would be read until memory runs out.
        {zero, 100, LinkPolicy::Follow, prefix + zero.string() + ": not a regular file"},
        {folder, 100, LinkPolicy::NoFollow, prefix + folder.string() + ": not a regular file"},
        {home.resolve("missing"), 100, LinkPolicy::NoFollow,
         prefix + home.resolve("missing").string() + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        // The expected message holds the path as it was passed in, so a followed link is named
        // itself and not its target.
        EXPECT_EQ(outcome(read_regular(c.file, c.cap, c.links)), c.expected);
    }
    EXPECT_TRUE(is_too_large(read_regular(text, 4, LinkPolicy::Follow).error()));
    // The pipe also fails, but for its type, which must not count as too large.
    EXPECT_FALSE(is_too_large(read_regular(fifo, 4, LinkPolicy::Follow).error()));
}

}  // namespace
}  // namespace palvo_core::read_file
