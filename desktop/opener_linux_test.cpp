// Revealing through the desktop's file manager, and the fallback that opens
// the item's folder (never the item).
#include <gtest/gtest.h>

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

TEST(CommandOpener, AddressesGoToXdgOpenWithTheirStatus) {
    palvo_testing::FakeRunner runner;
    runner.on("xdg-open", "", 3);
    auto opener = system_opener(runner);
    EXPECT_EQ(opener->open_address("x-apple.systempreferences:x"), false);
    EXPECT_EQ(runner.calls(), std::vector<std::string>{"xdg-open x-apple.systempreferences:x"});
}

}  // namespace
}  // namespace palvo_desktop_lib::opener
