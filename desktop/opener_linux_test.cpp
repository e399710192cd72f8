// Revealing through the desktop's file manager, and the fallback that opens
// the item's folder (never the item).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "desktop/opener.hpp"
#include "testing/fixture.hpp"

namespace palvo_desktop_lib::opener {
namespace {

using palvo_core::runner::Output;

TEST(CommandOpener, FileUrisEscapeEverythingButPlainCharacters) {
    EXPECT_EQ(file_uri("/home/ann/My Files/a'b\\c%.txt"),
              "file:///home/ann/My%20Files/a%27b%5Cc%25.txt");
    EXPECT_EQ(file_uri(std::string("/x/caf\xC3\xA9")), "file:///x/caf%C3%A9");
}

TEST(CommandOpener, RevealAsksTheFileManagerToShowTheItem) {
    palvo_testing::FakeRunner runner;
    runner.on("gdbus", "()", 0);
    auto opener = system_opener(runner);
    ASSERT_TRUE(opener->reveal("/home/ann/run me.sh"));
    EXPECT_EQ(runner.calls(),
              std::vector<std::string>{
                  "gdbus call --session --dest org.freedesktop.FileManager1 --object-path "
                  "/org/freedesktop/FileManager1 --method org.freedesktop.FileManager1.ShowItems "
                  "['file:///home/ann/run%20me.sh'] "});
}

TEST(CommandOpener, WithoutAFileManagerTheFolderIsOpenedInstead) {
    palvo_testing::FakeRunner runner;
    runner.on("gdbus", "", 1);
    runner.on("xdg-open", "", 4);  // its status does not matter
    auto opener = system_opener(runner);
    ASSERT_TRUE(opener->reveal("/home/ann/run me.sh"));
    ASSERT_EQ(runner.calls().size(), 2u);
    EXPECT_EQ(runner.calls()[1], "xdg-open /home/ann");

    palvo_testing::FakeRunner nothing;  // neither tool can be started
    auto failed = system_opener(nothing)->reveal("/home/ann/x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("could not start xdg-open", 0), 0u);
}

// A path holding a NUL byte names, for every system call, the shorter path
// before it: here an existing file. It is neither looked up nor handed to a
// tool.
TEST(CommandOpener, APathHoldingANulByteIsNeitherLookedUpNorShown) {
    palvo_testing::TempHome home;
    const auto kept = home.file("kept.txt", 3);
    const std::filesystem::path cut(kept.native() + std::string(1, '\0') + "/x");
    EXPECT_EQ(find_item(cut), EINVAL);
    palvo_testing::FakeRunner runner;
    runner.on("gdbus", "()", 0);
    auto shown = system_opener(runner)->reveal(cut);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), kNulInPath);
    EXPECT_TRUE(runner.calls().empty());
}

// A file that is there, in a folder the user may not search, cannot be
// reached; it is never said to be gone. Found as an ordinary user would.
TEST(CommandOpener, AnItemInAFolderThatCannotBeSearchedCannotBeReached) {
    palvo_testing::TempHome home;
    const auto kept = home.file("locked/kept.txt", 3);
    const auto gone = home.dir("open") / "gone.txt";
    ASSERT_EQ(::chmod(kept.parent_path().c_str(), 0700), 0);  // root's own: nobody cannot search it
    const int code = palvo_testing::run_as_nobody([&] {
        int bad = 0;
        const int locked = find_item(kept);
        if (locked != EACCES) bad |= 1;
        if (unrevealable(locked, kept, "~/locked/kept.txt") !=
            palvo_core::message::make("cannot-be-reached", "~/locked/kept.txt"))
            bad |= 2;
        const int missing = find_item(gone);
        if (missing != ENOENT) bad |= 4;
        if (unrevealable(missing, gone, "g").code != "no-longer-exists") bad |= 8;
        return bad;
    });
    EXPECT_EQ(code, 0);
}

TEST(CommandOpener, OnlyAnItemKnownToBeMissingNoLongerExists) {
    const std::string beyond(PATH_MAX + 10, 'x');
    const struct {
        int errnum;
        std::string item;
        std::string_view code;
    } cases[] = {
        {ENOENT, "/a/b", "no-longer-exists"},
        {ENOTDIR, "/a/b", "no-longer-exists"},
        {EACCES, "/a/b", "cannot-be-reached"},
        {EPERM, "/a/b", "cannot-be-reached"},
        {EACCES, "/" + beyond, "cannot-be-reached"},
        {ENAMETOOLONG, "/" + beyond, "reveal-too-long"},
        {ENOENT, "/" + beyond, "no-longer-exists"},
        {ELOOP, "/a/b", "cannot-be-reached"},
        {EIO, "/a/b", "cannot-be-reached"},
    };
    for (const auto& c : cases) {
        const auto said = unrevealable(c.errnum, c.item, "shown");
        EXPECT_EQ(said.code, c.code) << c.errnum << " " << c.item.size();
        EXPECT_EQ(said.args, std::vector<std::string>{"shown"});
    }
}

TEST(CommandOpener, AddressesGoToXdgOpenWithTheirStatus) {
    palvo_testing::FakeRunner runner;
    runner.on("xdg-open", "", 3);
    auto opener = system_opener(runner);
    EXPECT_EQ(opener->open_address("x-apple.systempreferences:x"), false);
    EXPECT_EQ(runner.calls(), std::vector<std::string>{"xdg-open x-apple.systempreferences:x"});
}

}  // namespace
}  // namespace palvo_desktop_lib::opener
