// Tests of copying trees: files, folders and links as links, and what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/fs.hpp"
#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "testing/fixture.hpp"
#include "testing/fs_test_support.hpp"

namespace palvo_core::fs {
namespace {

using namespace test_support;

// ---------------------------------------------------------------------------
// Copying

TEST(FsCopy, CopiesFilesFoldersAndLinksAsLinks) {
    TempHome th;
    const path source = th.dir("src");
    th.text_file("src/a.txt", "alpha");
    // One MiB plus 3 bytes, 1048579 in all, is no multiple of a larger power of two, so a copy
    // that dropped a short last block would differ from the source below.
    const path big = th.file("src/sub/big.bin", (1U << 20) + 3);
    th.link("src/sub/rel", "../a.txt");
    th.dir("outside");
    th.file("outside/not-copied.bin", 10);
    // If this link were followed, the copy would hold a real folder with not-copied.bin in it.
    th.link("src/out", th.home() / "outside");
    const path target = th.home() / "deeper/copy";

    auto copied = copy_tree(source, target);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(read_all(target / "a.txt"), "alpha");
    EXPECT_EQ(read_all(target / "sub/big.bin"), read_all(big));
    // The link text is kept as written, so in the copy it leads to the copied a.txt, not back to
    // the source's.
    EXPECT_EQ(std::filesystem::read_symlink(target / "sub/rel"), path("../a.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(target / "out"));
    EXPECT_EQ(std::filesystem::read_symlink(target / "out"), th.home() / "outside");
    EXPECT_TRUE(entry_exists(source / "a.txt"));
}

TEST(FsCopy, RefusesATargetInsideItsSource) {
    TempHome th;
    const path source = th.dir("src");
    th.file("src/a.txt", 10);
    th.link("to-src", source);
    // In turn: a folder not yet there, the source itself, a way in through a link, and a spelling
    // that differs only in case, refused even where the file system tells the cases apart.
    for (const path& target :
         {source / "inner/copy", source, th.home() / "to-src/copy", th.home() / "SRC/x"}) {
        auto copied = copy_tree(source, target);
        ASSERT_FALSE(copied) << target;
        EXPECT_NE(copied.error().message().find("inside the source"), std::string::npos) << target;
    }
    // The refusal has to come before any parent folder of the target is made.
    EXPECT_FALSE(entry_exists(source / "inner"));
    EXPECT_FALSE(entry_exists(source / "copy"));
}

TEST(FsCopy, NeverReplacesAndNeverWaitsOnPipes) {
    TempHome th;
    const path source = th.text_file("new.txt", "new");
    const path occupied = th.text_file("old.txt", "old");
    ASSERT_FALSE(copy_tree(source, occupied));
    EXPECT_EQ(read_all(occupied), "old");

    const path with_pipe = th.dir("with-pipe");
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo((with_pipe / "fifo").c_str(), 0644), 0);
    ASSERT_FALSE(copy_tree(with_pipe, th.home() / "pipe-copy"));
    EXPECT_FALSE(entry_exists(th.home() / "pipe-copy"));
    ASSERT_FALSE(copy_tree(with_pipe / "fifo", th.home() / "fifo-copy"));
    EXPECT_FALSE(entry_exists(th.home() / "fifo-copy"));
}

}  // namespace
}  // namespace palvo_core::fs
