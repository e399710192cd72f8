// Tests of measurement, item kinds, anchors and volume roots on small trees in
// a temporary home.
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
// Measurement

TEST(Measure, FilesFoldersAndLinks) {
    TempHome th;
    // The tree holds two files and two links: loop points back at the tree that contains it, so a
    // walk that followed links would go round in it, and dangling points at nothing. Neither link
    // adds to the sums expected below for the folder.
    const path tree = th.dir("tree");
    const path a = th.file("tree/a.bin", 1000);
    const path b = th.file("tree/sub/b.bin", 70000);
    th.link("tree/sub/loop", tree);
    th.link("tree/dangling", th.home() / "nowhere");
    const path to_tree = th.link("to-tree", tree);
    const path empty = th.dir("empty");
    // Allocated sizes are asked of the file system rather than written as numbers, since the
    // blocks a file takes differ from one file system to another.
    const std::uint64_t files_allocated = allocated_of(a) + allocated_of(b);

    struct Case {
        std::string name;
        path target;
        ItemKind kind;
        SizeInfo expected;
    };
    // Fields left out of an expectation must be zero. As a path the tree gives 1000 + 70000 =
    // 71000 bytes in 2 files and 2 folders (tree and sub); as contents the top folder is not
    // counted, which leaves 1. A link measured directly counts as one file as long as its target's
    // text, and a folder measured as a file gives the size of its own entry without a walk below
    // it.
    const std::vector<Case> cases = {
        {"missing path", th.home() / "missing", ItemKind::Path, {}},
        {"file", a, ItemKind::File, {.logical = 1000, .allocated = allocated_of(a), .files = 1}},
        {"file measured as a path",
         a,
         ItemKind::Path,
         {.logical = 1000, .allocated = allocated_of(a), .files = 1}},
        {"link to a folder",
         to_tree,
         ItemKind::Path,
         {.logical = tree.string().size(), .files = 1}},
        {"folder as path",
         tree,
         ItemKind::Path,
         {.logical = 71000, .allocated = files_allocated, .files = 2, .dirs = 2}},
        {"folder as contents",
         tree,
         ItemKind::Contents,
         {.logical = 71000, .allocated = files_allocated, .files = 2, .dirs = 1}},
        {"folder as file",
         tree,
         ItemKind::File,
         {.logical = length_of(tree), .allocated = allocated_of(tree), .files = 1}},
        {"empty folder", empty, ItemKind::Path, {.dirs = 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(measure(c.target, c.kind), c.expected) << c.name;
}

TEST(Measure, CountsWhatAnUnprivilegedUserCannotRead) {
    TempHome th;
    const path tree = th.dir("tree");
    th.file("tree/ok.bin", 100);
    const path locked = th.dir("tree/locked");
    th.file("tree/locked/secret.bin", 5000);
    // Set only once secret.bin exists: with 0700 the owner still gets in, while another user can
    // neither list nor enter the folder.
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);

    // Each check returns its own number, so a failing code tells which of the three measurements
    // differed.
    const int code = run_as_nobody([&] {
        const SizeInfo in_tree = measure(tree, ItemKind::Path);
        // The allocated size is copied from the result itself and so takes no part in the
        // comparison. The locked folder still counts among the 2 folders and once as unreadable,
        // but the 5000 bytes inside it are missing from the sum.
        if (in_tree != SizeInfo{.logical = 100,
                                .allocated = in_tree.allocated,
                                .files = 1,
                                .dirs = 2,
                                .unreadable = 1})
            return 1;
        if (measure(locked, ItemKind::Path) != SizeInfo{.dirs = 1, .unreadable = 1}) return 2;
        // As contents the folder itself drops out of the count, yet the failure to read it must
        // still be reported.
        if (measure(locked, ItemKind::Contents) != SizeInfo{.unreadable = 1}) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(MeasureAll, KeepsInputOrderAndTicksEachJob) {
    TempHome th;
    const path tree = th.dir("tree");
    th.file("tree/a.bin", 3000);
    th.file("tree/sub/b.bin", 10);
    const path file = th.file("single.bin", 42);
    // The same tree is asked for twice under different kinds, and a missing path stands in the
    // middle, so results that were swapped or left out would show.
    const std::vector<MeasureJob> jobs = {
        {file, ItemKind::File},
        {tree, ItemKind::Path},
        {th.home() / "missing", ItemKind::Path},
        {tree, ItemKind::Contents},
    };
    Progress progress;
    auto results = measure_all(jobs, CancelToken(), progress);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ((*results)[i], measure(jobs[i].first, jobs[i].second)) << i;
    }

    // Ticks may arrive in any order, so the finished counts are gathered in a set and compared as
    // a whole at the end.
    std::set<std::uint64_t> done;
    for (const auto& event : progress.drain()) {
        const auto* tick = std::get_if<progress::Tick>(&event);
        ASSERT_NE(tick, nullptr);
        EXPECT_EQ(tick->total, std::optional<std::uint64_t>(jobs.size()));
        // The range is asserted before done - 1 is used as an index: a count of 0 would wrap round
        // to a huge unsigned value.
        ASSERT_GE(tick->done, 1U);
        ASSERT_LE(tick->done, jobs.size());
        // The current path is the one at the finished count's position.
        EXPECT_EQ(tick->current, std::optional<path>(jobs[tick->done - 1].first));
        done.insert(tick->done);
    }
    EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2, 3, 4}));
}

TEST(MeasureAll, CancelledTokenMeasuresNothing) {
    TempHome th;
    const path file = th.file("a.bin", 4096);
    CancelToken cancel;
    // Cancelled before the call, so no job may start: the call still succeeds, with one empty
    // SizeInfo per job and no tick.
    cancel.cancel();
    Progress progress;
    auto results =
        measure_all({{file, ItemKind::File}, {th.home(), ItemKind::Path}}, cancel, progress);
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<SizeInfo>(2)));
    EXPECT_TRUE(progress.drain().empty());
}

// One item with more folders than may wait for a thread at once: the walk
// spreads them over the pool and falls back to walking on, and the sums must
// come out as the walk on one thread gives them.
TEST(MeasureAll, SpreadsOneLargeItemOverThePool) {
    TempHome th;
    const path root = th.dir("big");
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) {
            const path folder = path("big") / ("d" + std::to_string(i)) / ("e" + std::to_string(j));
            // Sizes differ from folder to folder (d3/e7 holds 3007 bytes), so a folder lost or
            // counted twice shows in the total of 324324 bytes, save for the empty file in d0/e0,
            // which only the file count catches.
            th.file(folder / "x.bin", static_cast<std::uintmax_t>(1000 * i + j));
        }
        // A link back to the root in each of the nine folders; following one would count the whole
        // tree again.
        th.link(path("big") / ("d" + std::to_string(i)) / "up", root);
    }
    const SizeInfo expected = measure(root, ItemKind::Path);
    // Fixed counts pin the reference itself, so that two walks wrong in the same way cannot agree
    // unnoticed.
    EXPECT_EQ(expected.files, 81U);
    EXPECT_EQ(expected.dirs, 1U + 9U + 81U);
    auto results = measure_all({{root, ItemKind::Path}, {root, ItemKind::Contents}}, CancelToken(),
                               Progress());
    ASSERT_TRUE(results);
    EXPECT_EQ((*results)[0], expected);
    SizeInfo contents = expected;
    contents.dirs -= 1;
    EXPECT_EQ((*results)[1], contents);
}

// Lowers the soft limit of open files while it lives.
class OpenFilesLimit {
  public:
    explicit OpenFilesLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Only the soft limit changes. The hard limit stays as it was, so the destructor may raise
        // the soft one again without privileges.
        struct rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~OpenFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    OpenFilesLimit(const OpenFilesLimit&) = delete;
    OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

  private:
    struct rlimit saved_ {};
    bool ok_ = false;
};

// Programs started from the desktop on a Mac get a soft limit of 256 open
// files: many deep folders measured at once must neither run out nor count
// anything as unreadable.
TEST(MeasureAll, ALowOpenFilesLimitLosesNothing) {
    TempHome th;
    const path root = th.dir("wide");
    std::vector<MeasureJob> jobs;
    for (int chain = 0; chain < 16; ++chain) {
        path folder = root / ("chain" + std::to_string(chain));
        // Added before the folder is extended, so each job names the top of its chain.
        jobs.emplace_back(folder, ItemKind::Path);
        // Holding every level of all chains open would take 16 * 40 = 640 descriptors, well above
        // the limit of 256.
        for (int level = 0; level < 40; ++level) {
            for (int leaf = 0; leaf < 10; ++leaf)
                th.file(folder / ("leaf" + std::to_string(leaf)), 100);
            folder /= "d";
        }
    }
    const SizeInfo whole = measure(root, ItemKind::Path);
    ASSERT_EQ(whole.files, 16U * 40 * 10);
    std::vector<SizeInfo> each;
    for (const auto& job : jobs) each.push_back(measure(job.first, job.second));

    // Lowered only after the tree and the reference sums are made. Being declared after th, it is
    // also destroyed first, so the old limit is back before the temporary home goes.
    OpenFilesLimit limit(256);
    ASSERT_TRUE(limit.ok());
    auto one = measure_all({{root, ItemKind::Path}}, CancelToken(), Progress());
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)[0], whole);
    auto many = measure_all(jobs, CancelToken(), Progress());
    ASSERT_TRUE(many);
    EXPECT_EQ(*many, each);
}

TEST(MeasureAll, ThreadCountIsClamped) {
    struct Case {
        std::optional<std::size_t> reported;
        std::size_t threads;
    };
    // An unknown or zero report gives the minimum of 4, as does 2; 8 and 16 pass unchanged, and 64
    // is cut to 16.
    for (const Case c :
         {Case{std::nullopt, 4}, Case{0, 4}, Case{2, 4}, Case{8, 8}, Case{16, 16}, Case{64, 16}}) {
        EXPECT_EQ(measure_threads_for(c.reported), c.threads) << c.reported.value_or(0);
    }
    // The count for the running machine is not known here, so only its bounds are checked.
    EXPECT_GE(measure_threads(), 4U);
    EXPECT_LE(measure_threads(), 16U);
}

// ---------------------------------------------------------------------------
// Kinds, anchors and volumes

TEST(Fs, KindOfReadsTheEntryItself) {
    TempHome th;
    const path folder = th.dir("folder");
    const path file = th.file("file.txt", 1);
    const path link = th.link("link", folder);
    EXPECT_EQ(kind_of(folder), ItemKind::Path);
    EXPECT_EQ(kind_of(th.home() / "missing"), ItemKind::Path);
    EXPECT_EQ(kind_of(file), ItemKind::File);
    // The link leads to a folder but is judged as an entry of its own, hence a file; a missing
    // path counts as Path.
    EXPECT_EQ(kind_of(link), ItemKind::File);
}

TEST(Fs, DefaultAnchorsExistInTableOrder) {
    TempHome th;
    th.dir("Desktop");
    th.dir(".Trash");
    th.dir("Library");
    th.dir("elsewhere");
    // A link to an existing folder is kept under its own path, not its target's, while the
    // dangling .npm is left out. The folder elsewhere exists too but is no anchor.
    th.link(".cache", th.home() / "elsewhere");
    th.link(".npm", th.home() / "nowhere");
    std::vector<path> below_home;
    for (const auto& anchor : default_anchors_for(th.home())) {
        // Anchors outside the home depend on the machine the test runs on, so they are left out of
        // the comparison.
        if (paths::is_inside(th.home(), anchor, paths::CaseRule::Insensitive))
            below_home.push_back(anchor);
    }
    EXPECT_EQ(below_home, (std::vector<path>{th.home() / "Library", th.home() / ".cache",
                                             th.home() / ".Trash", th.home() / "Desktop"}));
    EXPECT_EQ(default_anchors(), default_anchors_for(th.home()));
}

TEST(Fs, VolumeRootFor) {
    // The test creates none of these paths. Below /Volumes the first component names the volume,
    // while /Volumes itself belongs to the root.
    const std::vector<std::pair<path, path>> cases = {
        {"/Volumes/Backup/x/y", "/Volumes/Backup"},
        {"/Volumes/Backup", "/Volumes/Backup"},
        {"/Volumes", "/"},
        {"/System/Volumes/Data/Users/a", "/System/Volumes/Data"},
        {"/System/Volumes/DataX", "/System/Volumes/Data"},
        {"/Users/a", "/"},
    };
    for (const auto& [input, root] : cases) EXPECT_EQ(volume_root_for(input), root) << input;
}

}  // namespace
}  // namespace palvo_core::fs
