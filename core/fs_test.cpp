// Tests of measurement, the Trash, copying and removal on small trees in a
// temporary home; permission cases run in a child as an unprivileged user.
#include "core/fs.hpp"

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

#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "testing/fixture.hpp"

namespace palvo_core::fs {
namespace {

using model::CleanupItem;
using model::DeleteMode;
using model::ItemKind;
using palvo_testing::run_as_nobody;
using palvo_testing::TempHome;

// Used as both user and group id in give_to_nobody, and again as the uid in a TrashRoots. The
// volume Trash folder of that user is therefore named "65534".
constexpr uid_t kNobody = 65534;

// Counts the blocks the entry takes on disk, not its length. st_blocks is in units of 512 bytes
// whatever the block size of the file system, so 8 blocks give 4096. lstat keeps a link from
// standing in for its target. When the call fails, the test is marked failed and the zeroed st
// gives 0.
std::uint64_t allocated_of(const path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Gives the st_size of the entry itself. For a folder that is the size of the folder's own record
// and not the sum of its files, which is what measuring a folder as kind File has to report.
std::uint64_t length_of(const path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_size);
}

// Uses lstat, so a dangling link counts as present. Any failure of the call reads as absent, a
// parent folder that may not be searched included, so calls belong where the process can reach the
// path.
bool entry_exists(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string. Comparing the result with non-empty text
// thus also proves that the file is there.
std::string read_all(const path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Needs the right to change owners, so it runs in the parent before the child drops to the
// unprivileged user. A failed ASSERT here returns from this helper only; the calling test goes on
// with the failure recorded.
void give_to_nobody(const path& root) {
    // The iterator below yields what lies under root but not root itself, so the top entry is
    // handed over first. lchown changes a link and leaves its target alone.
    ASSERT_EQ(::lchown(root.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
}

// Where a removal that moved one entry to the Trash put it; none when it
// moved nothing.
std::optional<path> trashed_to(const Removal& removal) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and compiles only in functions
    // returning void. With several moves the check fails and the first destination is still
    // returned.
    EXPECT_LE(removal.trashed.size(), 1U);
    if (removal.trashed.empty()) return std::nullopt;
    return removal.trashed.front().to;
}

// Builds the smallest item the removal accepts. The anchors are the folders the item must lie
// below; an empty list makes the removal fall back to the standard anchors, which
// StandardAnchorsServeItemsWithoutAnchors relies on.
CleanupItem item_at(const path& p, ItemKind kind, std::vector<path> anchors) {
    CleanupItem item;
    item.path = p;
    item.label = p.filename().string();
    item.kind = kind;
    item.anchors = std::move(anchors);
    return item;
}

// Trash folders for a test: the volume root does not exist, so the home Trash
// inside the temporary home is used.
TrashRoots home_trash_only(const TempHome& th) {
    return TrashRoots{th.root() / "no-volume", th.home(), static_cast<std::uint32_t>(::getuid())};
}

// A temporary folder on another file system than the temporary home, for the
// cross-volume move; none when the machine has no such place.
class OtherVolume {
  public:
    // Makes the folder first and then compares device numbers, since only an existing path can be
    // asked for its device. When both lie on one file system, a rename between them would succeed
    // and no copy would be tested, so the folder is removed again and the object stays
    // unavailable.
    explicit OtherVolume(const path& near) {
        std::string pattern = "/dev/shm/palvo-test-XXXXXX";
        // mkdtemp writes the chosen name over the six X characters, so it needs the writable
        // buffer of the string; from here on pattern holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) return;
        struct stat here {
        }, there{};
        if (::stat(near.c_str(), &here) != 0 || ::stat(pattern.c_str(), &there) != 0 ||
            here.st_dev == there.st_dev) {
            ::rmdir(pattern.c_str());
            return;
        }
        ::chmod(pattern.c_str(), 0755);
        // Set last, after each check has passed: an empty root_ is what marks the object as
        // unavailable and tells the destructor that there is nothing to remove.
        root_ = pattern;
    }
    // Tests leave folders with mode 0555 or less behind, and an owner without write permission
    // could not empty them. Each folder gets 0755 in the loop body, before the iterator's next
    // step opens it, and the whole tree is removed afterwards.
    ~OtherVolume() {
        if (root_.empty()) return;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ec)) {
            // chmod follows links, so a link is left out; otherwise the mode of a target outside
            // the volume would change.
            if (!entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
        }
        std::filesystem::remove_all(root_, ec);
    }
    // One object owns the folder on disk. A copy would remove it while the first object is still
    // in use.
    OtherVolume(const OtherVolume&) = delete;
    OtherVolume& operator=(const OtherVolume&) = delete;

    [[nodiscard]] bool available() const { return !root_.empty(); }
    [[nodiscard]] const path& root() const { return root_; }

  private:
    path root_;
};

// ---------------------------------------------------------------------------
// Measurement

TEST(Measure, FilesFoldersAndLinks) {
    TempHome th;
    const path tree = th.dir("tree");
    const path a = th.file("tree/a.bin", 1000);
    const path b = th.file("tree/sub/b.bin", 70000);
    // The link points back at its own ancestor: a walk that followed links would never end or
    // would count the tree again.
    th.link("tree/sub/loop", tree);
    th.link("tree/dangling", th.home() / "nowhere");
    const path to_tree = th.link("to-tree", tree);
    const path empty = th.dir("empty");
    // The sum covers the two regular files only. Links and folders inside a tree add nothing to
    // the expected allocated size.
    const std::uint64_t files_allocated = allocated_of(a) + allocated_of(b);

    struct Case {
        std::string name;
        path target;
        ItemKind kind;
        SizeInfo expected;
    };
    // The kind decides what is counted. For tree, Path counts the folder and sub, giving 2 dirs,
    // while Contents leaves out the folder itself, giving 1; both find 1000 + 70000 = 71000 bytes
    // in 2 files. Kind File takes the folder as one entry and does not look inside. A link
    // measured on its own is one file as long as the target text it stores, and a missing path
    // gives all zeros.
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
    // SizeInfo is compared as a whole, so fields not named in a case must be zero; the unreadable
    // count is one of them.
    for (const auto& c : cases) EXPECT_EQ(measure(c.target, c.kind), c.expected) << c.name;
}

TEST(Measure, CountsWhatAnUnprivilegedUserCannotRead) {
    TempHome th;
    const path tree = th.dir("tree");
    th.file("tree/ok.bin", 100);
    const path locked = th.dir("tree/locked");
    th.file("tree/locked/secret.bin", 5000);
    // With mode 0700 and the folder still owned by the user running the test, the child can see
    // the entry in tree but can neither list nor enter it.
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);

    // The checks run in a child process, where a failed gtest assertion would not reach the
    // parent's result. Each failed check returns its own number instead, and 0 means that all
    // passed.
    const int code = run_as_nobody([&] {
        const SizeInfo in_tree = measure(tree, ItemKind::Path);
        // The locked folder still counts as a folder, so dirs is 2, and it adds 1 to unreadable,
        // while its 5000 bytes are missing from logical. The allocated field is copied from the
        // result itself because its value depends on the file system; it is not checked here.
        if (in_tree != SizeInfo{.logical = 100,
                                .allocated = in_tree.allocated,
                                .files = 1,
                                .dirs = 2,
                                .unreadable = 1})
            return 1;
        if (measure(locked, ItemKind::Path) != SizeInfo{.dirs = 1, .unreadable = 1}) return 2;
        // For Contents the folder itself is not counted, so even a folder that cannot be opened
        // leaves dirs at 0 and shows up only as unreadable.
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
    // Jobs of different cost and kind, one of them for a missing path and two for the same tree,
    // so results stored in order of completion would land at the wrong index.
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
        // The single-threaded measure serves as the reference: result i must belong to job i,
        // whichever thread finished first.
        EXPECT_EQ((*results)[i], measure(jobs[i].first, jobs[i].second)) << i;
    }

    // A set, because the test promises nothing about the order in which the ticks arrive; only the
    // counts they carry matter.
    std::set<std::uint64_t> done;
    for (const auto& event : progress.drain()) {
        const auto* tick = std::get_if<progress::Tick>(&event);
        // The queue may hold ticks only. Any other kind of event makes get_if return null and ends
        // the test before tick is read.
        ASSERT_NE(tick, nullptr);
        // The total is the number of jobs, here 4, and not the number of files found inside them.
        EXPECT_EQ(tick->total, std::optional<std::uint64_t>(jobs.size()));
        // The bounds must hold before jobs[tick->done - 1] is read below; a count of 0 would wrap
        // around to a huge index.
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
    // Cancelled before the call, so no job may start; the outcome does not depend on how fast the
    // threads run.
    cancel.cancel();
    Progress progress;
    auto results =
        measure_all({{file, ItemKind::File}, {th.home(), ItemKind::Path}}, cancel, progress);
    // Cancelling is not an error of measure_all: it succeeds with one zeroed SizeInfo per job, so
    // the result still lines up with the job list. Callers that need to know must ask the token.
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
            // Each file gets its own size, for example d3/e4 holds 3004 bytes, so a folder that is
            // lost or summed twice changes the total. The file in d0/e0 is empty and shows only in
            // the file count.
            th.file(folder / "x.bin", static_cast<std::uintmax_t>(1000 * i + j));
        }
        // Nine links back to the root. Following one would send the walk round in a circle, and
        // none of them may count as a file: the expected count stays at 81.
        th.link(path("big") / ("d" + std::to_string(i)) / "up", root);
    }
    // Taken from the plain walk, which the two checks below tie to the known shape of the tree: 9
    // * 9 = 81 files, and 1 + 9 + 81 = 91 folders.
    const SizeInfo expected = measure(root, ItemKind::Path);
    EXPECT_EQ(expected.files, 81U);
    EXPECT_EQ(expected.dirs, 1U + 9U + 81U);
    // Both jobs walk the same tree in one call, so their folders mix in the pool and the sums must
    // still be kept apart per job.
    auto results = measure_all({{root, ItemKind::Path}, {root, ItemKind::Contents}}, CancelToken(),
                               Progress());
    ASSERT_TRUE(results);
    EXPECT_EQ((*results)[0], expected);
    SizeInfo contents = expected;
    // Contents leaves out the top folder and nothing else, so 91 folders become 90 and the other
    // fields stay equal.
    contents.dirs -= 1;
    EXPECT_EQ((*results)[1], contents);
}

// Lowers the soft limit of open files while it lives.
class OpenFilesLimit {
  public:
    // Changes the soft limit only. The hard limit keeps its value, which lets the destructor raise
    // the soft limit again without special rights.
    explicit OpenFilesLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        // setrlimit refuses a soft limit above the hard one. The result is kept for ok(), as a
        // constructor cannot use ASSERT.
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // The limit belongs to the whole process and would otherwise stay lowered for the tests that
    // run after this one.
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
        // Starts as the top of the chain and grows by one "d" at the end of each level. The job is
        // added before that, so it holds the top folder and covers the whole chain.
        path folder = root / ("chain" + std::to_string(chain));
        jobs.emplace_back(folder, ItemKind::Path);
        for (int level = 0; level < 40; ++level) {
            for (int leaf = 0; leaf < 10; ++leaf)
                th.file(folder / ("leaf" + std::to_string(leaf)), 100);
            folder /= "d";
        }
    }
    const SizeInfo whole = measure(root, ItemKind::Path);
    // 16 chains with 40 folders of 10 files each make 6400 files. The check guards the reference
    // values: a tree built only in part would make the comparisons below say little.
    ASSERT_EQ(whole.files, 16U * 40 * 10);
    std::vector<SizeInfo> each;
    // One reference per chain, in the order of jobs, so that the whole vector can be compared in a
    // single step.
    for (const auto& job : jobs) each.push_back(measure(job.first, job.second));

    // Lowered only after the tree is built and the references are taken, so that the limit bears
    // on the pooled runs alone. It holds until the end of the test.
    OpenFilesLimit limit(256);
    ASSERT_TRUE(limit.ok());
    auto one = measure_all({{root, ItemKind::Path}}, CancelToken(), Progress());
    ASSERT_TRUE(one);
    // SizeInfo includes the unreadable count, so a folder that failed to open for lack of a
    // descriptor shows here even when its files are few.
    EXPECT_EQ((*one)[0], whole);
    // The single job above has to spread one tree over the pool; here 16 jobs compete for the
    // descriptors from the start.
    auto many = measure_all(jobs, CancelToken(), Progress());
    ASSERT_TRUE(many);
    EXPECT_EQ(*many, each);
}

TEST(MeasureAll, ThreadCountIsClamped) {
    struct Case {
        std::optional<std::size_t> reported;
        std::size_t threads;
    };
    // The reported count is kept between 4 and 16: 2 becomes 4, 8 stays 8 and 64 becomes 16. No
    // report and a report of 0 are both treated as unknown and give 4.
    for (const Case c :
         {Case{std::nullopt, 4}, Case{0, 4}, Case{2, 4}, Case{8, 8}, Case{16, 16}, Case{64, 16}}) {
        EXPECT_EQ(measure_threads_for(c.reported), c.threads) << c.reported.value_or(0);
    }
    // The count for the machine running the test is not known beforehand, so only the two bounds
    // can be checked.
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
    // A missing path gives the same kind as a folder, so the kind alone does not tell that
    // something exists.
    EXPECT_EQ(kind_of(th.home() / "missing"), ItemKind::Path);
    EXPECT_EQ(kind_of(file), ItemKind::File);
    // The link leads to a folder and is still a File: it is one entry to be removed by itself,
    // never a tree to be walked.
    EXPECT_EQ(kind_of(link), ItemKind::File);
}

TEST(Fs, DefaultAnchorsExistInTableOrder) {
    TempHome th;
    // Made in another order than the one expected below, which shows that the order comes from the
    // table of anchors and not from the disk. "elsewhere" is not in the table and must not appear.
    th.dir("Desktop");
    th.dir(".Trash");
    th.dir("Library");
    th.dir("elsewhere");
    // An anchor that is a link counts when its target exists, and is listed under its own name,
    // .cache. The dangling .npm on the next line is dropped.
    th.link(".cache", th.home() / "elsewhere");
    th.link(".npm", th.home() / "nowhere");
    std::vector<path> below_home;
    // The list may also hold anchors outside the home, and which of those exist depends on the
    // machine. Only the ones below the temporary home can be compared exactly.
    for (const auto& anchor : default_anchors_for(th.home())) {
        if (paths::is_inside(th.home(), anchor, paths::CaseRule::Insensitive))
            below_home.push_back(anchor);
    }
    EXPECT_EQ(below_home, (std::vector<path>{th.home() / "Library", th.home() / ".cache",
                                             th.home() / ".Trash", th.home() / "Desktop"}));
    // The variant without an argument finds the home by itself, so the two agree only while the
    // process takes the temporary home for its own.
    EXPECT_EQ(default_anchors(), default_anchors_for(th.home()));
}

TEST(Fs, VolumeRootFor) {
    // For a path below /Volumes the root is the first name after it, however deep the path goes;
    // /Volumes itself names no volume and belongs to "/". So does a path such as /Users/a that
    // lies below neither special folder.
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

// ---------------------------------------------------------------------------
// The Trash

TEST(Trash, NumbersTakenNames) {
    TempHome th;
    const TrashRoots roots = home_trash_only(th);
    const path trash = th.home() / ".Trash";
    const path source = th.home() / "Documents";
    // "Notes.txt" and "Notes 2.txt" are both taken, so the search has to go on to 3. "item" is
    // taken because it is the name given to a path that has none of its own.
    for (const char* taken : {"Notes.txt", "Notes 2.txt", "Foo.app", ".profile", "archive.tar.gz",
                              "noext", "dot.", "item"}) {
        th.file(trash / taken);
    }
    th.link(trash / "Ghost.txt", th.home() / "nowhere");

    // The number starts at 2 and goes before the last extension, so archive.tar.gz becomes
    // "archive.tar 2.gz". A leading dot starts no extension, and a trailing dot leaves none, so
    // ".profile" and "dot." get the number at the end. The sources are not created: naming a
    // target does not need them.
    const std::vector<std::pair<path, std::string>> cases = {
        {source / "Notes.txt", "Notes 3.txt"}, {source / "Foo.app", "Foo 2.app"},
        {source / ".profile", ".profile 2"},   {source / "archive.tar.gz", "archive.tar 2.gz"},
        {source / "noext", "noext 2"},         {source / "dot.", "dot. 2"},
        {source / "Ghost.txt", "Ghost 2.txt"},  // a dangling link holds its name
        {source / "Free.txt", "Free.txt"},     {"/", "item 2"},
    };
    for (const auto& [input, name] : cases)
        EXPECT_EQ(trash_target_for(input, roots), trash / name) << input;
}

// A second item whose name already takes the whole name limit still finds a
// free name: the stem gives way, the extension stays, and UTF-8 stays whole.
TEST(Trash, NumberedNamesFitTheNameLimit) {
    TempHome th;
    const TrashRoots roots = home_trash_only(th);
    // Filled with two-byte characters up to 250 bytes, as one more would pass 251; with ".txt" the
    // name has 254 bytes. Adding " 2" would give 256, so the stem must lose bytes, and cutting a
    // single one would split a character.
    std::string accented;
    while (accented.size() + 2 <= 251) accented += "\xC3\xA9";  // é
    // The first, third and fourth names are exactly 255 bytes long, the usual limit for one name.
    // In the first, " 2" needs two bytes, so the stem shrinks from 251 to 249: 249 + 2 + 4 = 255.
    // In the last, the part after the dot is so long that shortening the stem alone cannot make
    // room.
    const std::vector<std::string> names = {
        std::string(251, 'a') + ".txt",
        accented + ".txt",
        std::string(255, 'b'),
        "c." + std::string(253, 'x'),
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        const path first = th.text_file(path("Library/Caches/one") / name, "first");
        const path second = th.text_file(path("Library/Caches/two") / name, "second");
        // The first file takes the full name in the Trash, which forces the second one to be
        // numbered.
        ASSERT_TRUE(trash_path(first, roots));
        auto moved = trash_path(second, roots);
        ASSERT_TRUE(moved) << moved.error().message();
        const std::string got = moved->filename().native();
        EXPECT_LE(got.size(), 255U);
        // Valid input must stay valid after the cut; the second half of the condition would excuse
        // only a name that was not valid UTF-8 to begin with.
        EXPECT_TRUE(unicode::is_valid_utf8(got) || !unicode::is_valid_utf8(name));
        // Only a short extension is required to survive. For the two long names without .txt it is
        // enough that the result fits and the move succeeds.
        if (name.ends_with(".txt")) {
            EXPECT_TRUE(got.ends_with(" 2.txt")) << got;
        }
        EXPECT_EQ(read_all(*moved), "second");
    }
}

TEST(Trash, MakesTheHomeTrashWhenMissing) {
    TempHome th;
    // Asking for the target is not a pure question: the call makes the Trash folder when it is
    // missing, as the second check shows. x.txt itself does not exist and need not.
    const path target = trash_target_for(th.home() / "x.txt", home_trash_only(th));
    EXPECT_EQ(target, th.home() / ".Trash/x.txt");
    EXPECT_TRUE(std::filesystem::is_directory(th.home() / ".Trash"));
}

// The volume's folder is used only when it is a real folder of the user's;
// every other state of it sends the item to the home Trash.
TEST(Trash, UsesTheVolumeFolderOnlyWhenItIsTheUsersOwn) {
    TempHome th;
    // A temporary object made only to ask; it is destroyed with the condition, and its folder goes
    // with it. The skip leaves the test before any volume is used.
    if (!OtherVolume(th.root()).available())
        GTEST_SKIP() << "no second file system for a volume Trash";
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const std::string own = std::to_string(uid);

    {
        // In a block of its own, so that the volume is gone before the cases below make theirs.
        OtherVolume fresh(th.root());
        const path v = fresh.root();
        EXPECT_EQ(trash_target_for(v / "x.txt", {v, th.home(), uid}),
                  v / ".Trashes" / own / "x.txt");
        struct stat st {};
        ASSERT_EQ(::lstat((v / ".Trashes" / own).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask takes in the permission bits together with the setuid, setgid and sticky bits:
        // the new folder must be open to its owner and to nobody else.
        EXPECT_EQ(st.st_mode & 07777, 0700U);
    }

    struct Case {
        std::string name;
        std::function<void(const path&)> make;
        std::uint32_t uid;
    };
    // Each case spoils one condition. Behind the linked .Trashes lies a proper folder of the
    // user's name, so only the link itself can rule it out. In the last case the folder belongs to
    // the user running the test while the roots claim uid 4242, so the owner does not match.
    const std::vector<Case> cases = {
        {"the user's folder is a link",
         [&](const path& v) {
             th.dir(v / "elsewhere");
             th.link(v / ".Trashes" / own, v / "elsewhere");
         },
         uid},
        {".Trashes is a link",
         [&](const path& v) {
             th.dir(v / "elsewhere" / own);
             th.link(v / ".Trashes", v / "elsewhere");
         },
         uid},
        {"the user's folder is a file", [&](const path& v) { th.file(v / ".Trashes" / own); }, uid},
        {"the folder belongs to someone else", [&](const path& v) { th.dir(v / ".Trashes/4242"); },
         4242},
    };
    for (const auto& c : cases) {
        // A new volume for each case, since what one case makes under .Trashes would get in the
        // way of the next.
        OtherVolume volume(th.root());
        c.make(volume.root());
        EXPECT_EQ(trash_target_for(volume.root() / "x.txt", {volume.root(), th.home(), c.uid}),
                  th.home() / ".Trash/x.txt")
            << c.name;
    }
}

// A volume's `.Trashes` is commonly the system's, writable and passable by
// everyone but readable by no one (mode 1333): the user's own folder below it
// is made and used all the same.
TEST(Trash, UsesTheVolumeFolderBelowAnUnreadableTrashes) {
    TempHome th;
    OtherVolume volume(th.root());
    if (!volume.available()) GTEST_SKIP() << "no second file system for a volume Trash";
    const path trashes = volume.root() / ".Trashes";
    // The mode given to mkdir is cut down by the umask, so the folder is made with none and chmod
    // then sets the exact bits.
    ASSERT_EQ(::mkdir(trashes.c_str(), 0), 0);
    ASSERT_EQ(::chmod(trashes.c_str(), 01333), 0);
    const path item = volume.root() / "Movie.mov";
    { std::ofstream(item) << "frames"; }
    // The volume's root gets mode 01777 below, and its sticky bit lets only the owner of an entry,
    // or of the folder, move the entry out. The file must therefore belong to the child's user.
    ASSERT_EQ(::lchown(item.c_str(), kNobody, kNobody), 0);
    const path home_trash = th.dir(".Trash");
    // The home Trash is made usable for the child on purpose. A wrong fall back to it would then
    // succeed and be seen as code 2, instead of hiding behind a permission error.
    give_to_nobody(home_trash);
    ASSERT_EQ(::chmod(volume.root().c_str(), 01777), 0);

    const int code = run_as_nobody([&] {
        const TrashRoots roots{volume.root(), th.home(), static_cast<std::uint32_t>(kNobody)};
        auto moved = trash_path(item, roots);
        if (!moved) return 1;
        if (*moved != trashes / std::to_string(kNobody) / "Movie.mov") return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_all(trashes / std::to_string(kNobody) / "Movie.mov"), "frames");
    EXPECT_TRUE(std::filesystem::is_empty(home_trash));
}

// The home folder's volume keeps its Trash in the home folder: no `.Trashes`
// is ever made there (as root, that was one at the machine's root), not even
// for an item on another volume that reaches the Trash by copying.
TEST(Trash, NeverMakesATrashesOnTheHomeVolume) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a volume Trash";
    // A plain folder in the temporary root plays the volume. It lies on the same device as the
    // home, and that is what must keep a .Trashes from being made in it.
    const path home_volume = th.dir(th.root() / "home-volume");
    const auto uid = static_cast<std::uint32_t>(::getuid());
    // The second item lies on another file system than the roots name, so a decision based on the
    // item's own device would go wrong here.
    for (const path& item : {home_volume / "x.txt", other.root() / "x.txt"}) {
        EXPECT_EQ(trash_target_for(item, {home_volume, th.home(), uid}), th.home() / ".Trash/x.txt")
            << item;
    }
    EXPECT_FALSE(entry_exists(home_volume / ".Trashes"));
}

TEST(TrashPath, MovesUnderAFreeName) {
    TempHome th;
    const TrashRoots roots = home_trash_only(th);
    const path first = th.text_file("Library/Caches/Notes.txt", "first");
    const path second = th.text_file("Library/Logs/Notes.txt", "second");
    auto moved_first = trash_path(first, roots);
    // Same name from another folder: the second move must find "Notes 2.txt" and leave the first
    // file in place, which the contents read below confirm.
    auto moved_second = trash_path(second, roots);
    ASSERT_TRUE(moved_first) << moved_first.error().message();
    ASSERT_TRUE(moved_second) << moved_second.error().message();
    EXPECT_EQ(*moved_first, th.home() / ".Trash/Notes.txt");
    EXPECT_EQ(*moved_second, th.home() / ".Trash/Notes 2.txt");
    EXPECT_EQ(read_all(*moved_first), "first");
    EXPECT_EQ(read_all(*moved_second), "second");
    EXPECT_FALSE(entry_exists(first));
    EXPECT_FALSE(entry_exists(second));

    auto missing = trash_path(th.home() / "missing.txt", roots);
    ASSERT_FALSE(missing);
    // A source that is already gone is still an error, but one of the kind that need not be
    // brought to the user's attention.
    EXPECT_FALSE(missing.error().is_noteworthy());
}

// A folder "Project" on the other volume holding sub/data.txt ("payload").
path project_on(const OtherVolume& other) {
    const path item = other.root() / "Project";
    std::filesystem::create_directories(item / "sub");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone copies it.
    std::ofstream(item / "sub/data.txt") << "payload";
    return item;
}

TEST(TrashPath, CopiesAcrossVolumesThenRemovesTheSource) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
    const path item = project_on(other);
    // The target is relative, and read_symlink below compares the stored text. A copy that
    // resolved the link or rewrote it as an absolute path would fail.
    std::filesystem::create_symlink("sub/data.txt", item / "link");

    auto moved = trash_path(item, home_trash_only(th));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, th.home() / ".Trash/Project");
    EXPECT_EQ(read_all(*moved / "sub/data.txt"), "payload");
    EXPECT_EQ(std::filesystem::read_symlink(*moved / "link"), path("sub/data.txt"));
    EXPECT_FALSE(entry_exists(item));
}

// Only a move to another volume may fall back to copying: a rename refused for
// any other reason must not leave a copy behind in the Trash.
TEST(TrashPath, CopiesOnlyAcrossVolumes) {
    TempHome th;
    // The folder "shared" stays with the user running the test. The child may read the file but
    // not take it out of its folder, so a rename is refused while a copy would succeed; that is
    // the case the test is after.
    const path item = th.text_file("shared/item.txt", "data");
    const path trash = th.dir(".Trash");
    give_to_nobody(trash);

    const int code = run_as_nobody([&] {
        auto moved = trash_path(item, home_trash_only(th));
        if (moved) return 1;
        if (moved.error().kind() != error::ErrorKind::PermissionDenied) return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(entry_exists(item));
    // An empty Trash shows that no copy was tried: the child owns the folder and could have
    // written one there.
    EXPECT_TRUE(std::filesystem::is_empty(trash));
}

// A copy whose source cannot be removed completely is no move: the item would
// stand in both places and be reported as freed.
TEST(TrashPath, SourceThatStaysAfterTheCopyIsAFailure) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
    const path item = other.root() / "Project";
    std::filesystem::create_directories(item / "locked");
    std::ofstream(item / "loose.txt") << "loose";
    std::ofstream(item / "locked/kept.txt") << "kept";
    give_to_nobody(item);
    // Mode 0555 still allows listing and reading, so the copy is complete, but the folder's
    // entries cannot be unlinked. The source is therefore bound to stay in part.
    ASSERT_EQ(::chmod((item / "locked").c_str(), 0555), 0);
    const path trash = th.dir(".Trash");
    give_to_nobody(trash);

    const int code = run_as_nobody([&] {
        auto moved = trash_path(item, home_trash_only(th));
        if (moved) return 1;
        if (moved.error().kind() != error::ErrorKind::PermissionDenied) return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(entry_exists(item / "locked/kept.txt"));
    // The complete copy is kept in the Trash although the move is reported as failed. By then part
    // of the source may be gone, and the copy can be the only place that still holds it.
    EXPECT_EQ(read_all(trash / "Project/locked/kept.txt"), "kept");
}

// A move by copying never takes along a volume mounted inside the item, nor
// waits on or half-copies a pipe: it fails before the copy, leaves nothing in
// the Trash and the item as it was.
TEST(TrashPath, CopyRefusesMountsAndSpecialFilesAndLeavesNothingBehind) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
    const path trash = th.dir(".Trash");

    // Regular files stand on both sides of the pipe by name, and one lies in a subfolder, so a
    // copy that began before checking the whole tree would likely leave something in the Trash.
    const path with_pipe = other.root() / "WithPipe";
    std::filesystem::create_directories(with_pipe / "a");
    std::ofstream(with_pipe / "a/first.txt") << "first";
    ASSERT_EQ(::mkfifo((with_pipe / "z-fifo").c_str(), 0644), 0);
    std::ofstream(with_pipe / "zz.txt") << "last";

    const path with_mount = other.root() / "WithMount";
    std::filesystem::create_directories(with_mount / "mnt");
    std::ofstream(with_mount / "a.txt") << "a";
    // Declared after other and so destroyed before it, which matters because the mount point lies
    // inside the tree that the destructor of other removes.
    const palvo_testing::ScratchVolume volume(with_mount / "mnt");
    if (volume.mounted()) std::ofstream(with_mount / "mnt/volume-data.bin") << "keep";

    for (const path& item : {with_pipe, with_mount}) {
        // Mounting may not be possible on the machine. The mount case is then left out, and the
        // pipe case still counts.
        if (item == with_mount && !volume.mounted()) continue;
        auto moved = trash_path(item, home_trash_only(th));
        EXPECT_FALSE(moved) << item;
        // Checked after each item: not even the item's top folder may have been made in the Trash.
        EXPECT_TRUE(std::filesystem::is_empty(trash)) << item;
    }
    EXPECT_EQ(read_all(with_pipe / "a/first.txt"), "first");
    EXPECT_TRUE(entry_exists(with_pipe / "z-fifo"));
    if (volume.mounted()) {
        EXPECT_EQ(read_all(with_mount / "mnt/volume-data.bin"), "keep");
    }
    EXPECT_TRUE(entry_exists(with_mount / "a.txt"));
}

// Undo puts an item back across volumes as the move to the Trash took it
// there: by copying, when a rename cannot. When the Trash item then goes only
// in part, the item is back whole all the same: it counts as put back, and a
// warning names what remains in the Trash.
TEST(TrashPath, UndoPutsBackAcrossVolumes) {
    for (const bool trash_item_stays : {false, true}) {
        SCOPED_TRACE(trash_item_stays ? "the Trash item stays in part" : "the Trash item goes");
        TempHome th;
        OtherVolume other(th.root());
        if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
        const path item = project_on(other);
        auto moved = trash_path(item, home_trash_only(th));
        ASSERT_TRUE(moved) << moved.error().message();
        // An immutable folder does not let its entries be removed, so after the copy back, sub and
        // its file stay in the Trash. The flag is set after the move, which would otherwise fail
        // itself.
        if (trash_item_stays && !palvo_testing::set_immutable(*moved / "sub", true))
            GTEST_SKIP() << "no immutable flag here";
        // Clears the flag when the round ends, also when an ASSERT leaves the test early. It is
        // declared after th and so runs before the temporary home is taken down, which could not
        // be emptied with the flag still set.
        struct Unlock {
            path at;
            bool active;
            ~Unlock() {
                if (active) (void)palvo_testing::set_immutable(at, false);
            }
        } unlock{*moved / "sub", trash_item_stays};

        // The session is put together by hand with the two paths restore needs: where the item
        // came from and where the Trash holds it.
        ledger::Session session;
        session.id = "20260101-120000-abcd";
        ledger::LedgerEntry entry;
        entry.path = item;
        entry.trash_path = *moved;
        session.entries.push_back(entry);
        const ledger::TrashScope scope{th.home(), static_cast<std::uint32_t>(::getuid())};
        const auto counts = ledger::restore(session, scope);
        EXPECT_EQ(counts.restored, 1u);
        EXPECT_EQ(counts.skipped, 0u);
        EXPECT_EQ(read_all(item / "sub/data.txt"), "payload");
        // The test never saves the session itself, so finding it under its id shows that restore
        // wrote the outcome to disk, with the entry marked as put back in both rounds.
        const auto reloaded = ledger::load_session(session.id);
        ASSERT_TRUE(reloaded.has_value());
        EXPECT_TRUE(reloaded->entries[0].restored);
        if (!trash_item_stays) {
            EXPECT_TRUE(counts.warnings.empty());
            EXPECT_FALSE(entry_exists(*moved));
            continue;
        }
        ASSERT_EQ(counts.warnings.size(), 1u);
        EXPECT_EQ(counts.warnings[0].first, item);
        // Only the start is compared, because the reason that follows the colon comes from the
        // failed removal and differs between systems.
        EXPECT_TRUE(counts.warnings[0].second.starts_with(
            "put back, but a copy remains in the Trash at ~/.Trash/Project: "))
            << counts.warnings[0].second;
        EXPECT_EQ(read_all(*moved / "sub/data.txt"), "payload");
    }
}

// A set cancel token stops a removal: nothing further is removed, and a move
// by copying leaves no partial copy in the Trash.
TEST(TrashPath, CancelledRemovalStopsAndLeavesNoPartialCopy) {
    TempHome th;
    const path anchor = th.dir("Library/Caches");
    const SafetyPolicy policy = SafetyPolicy::user_only();
    CancelToken cancelled;
    cancelled.cancel();
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        for (const ItemKind kind : {ItemKind::Path, ItemKind::Contents}) {
            SCOPED_TRACE(std::string(model::wire_name(mode)) + " " +
                         std::string(model::wire_name(kind)));
            const path tree = th.dir("Library/Caches/tree");
            th.text_file("Library/Caches/tree/sub/a.txt", "a");
            auto removed = remove_item_with(item_at(tree, kind, {anchor}), mode, policy,
                                            home_trash_only(th), cancelled);
            if (mode == DeleteMode::Trash && kind == ItemKind::Path) {
                // A rename is one step: there is nothing to stop.
                ASSERT_TRUE(removed);
                // Clears away the tree just moved, so that the next round starts without a Trash
                // and its target names are free again.
                std::filesystem::remove_all(th.home() / ".Trash");
                continue;
            }
            // Reached also for Trash with Contents: the entries are moved one by one, and the
            // token is looked at before the first, so nothing has left the folder.
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error().kind(), error::ErrorKind::Cancelled);
            EXPECT_EQ(removed.error().message(), "operation cancelled");
            EXPECT_EQ(read_all(tree / "sub/a.txt"), "a");
        }
    }

    OtherVolume other(th.root());
    // A plain return and no skip, since the first half of the test has already run and its result
    // should count.
    if (!other.available()) return;
    const path item = project_on(other);
    auto moved = trash_path(item, home_trash_only(th), cancelled);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), error::ErrorKind::Cancelled);
    EXPECT_FALSE(entry_exists(th.home() / ".Trash/Project"));
    EXPECT_EQ(read_all(item / "sub/data.txt"), "payload");
}

// ---------------------------------------------------------------------------
// Copying

TEST(FsCopy, CopiesFilesFoldersAndLinksAsLinks) {
    TempHome th;
    const path source = th.dir("src");
    th.text_file("src/a.txt", "alpha");
    // One mebibyte and 3 bytes, 1048579 in all: a copy done in blocks has to repeat its read and
    // to handle a short last piece.
    const path big = th.file("src/sub/big.bin", (1U << 20) + 3);
    th.link("src/sub/rel", "../a.txt");
    th.dir("outside");
    th.file("outside/not-copied.bin", 10);
    // The target is a folder outside the source. Copying through the link would bring
    // not-copied.bin along; copied as a link, it keeps the same target.
    th.link("src/out", th.home() / "outside");
    // "deeper" does not exist yet, so the copy must make the missing parent folders of its target.
    const path target = th.home() / "deeper/copy";

    auto copied = copy_tree(source, target);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(read_all(target / "a.txt"), "alpha");
    EXPECT_EQ(read_all(target / "sub/big.bin"), read_all(big));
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
    // Four ways to end up in the source: below it, the source itself, through a link that leads to
    // it, and by a name differing only in letter case. The last is refused even where SRC would be
    // another folder, as the check does not depend on the volume.
    for (const path& target :
         {source / "inner/copy", source, th.home() / "to-src/copy", th.home() / "SRC/x"}) {
        auto copied = copy_tree(source, target);
        ASSERT_FALSE(copied) << target;
        EXPECT_NE(copied.error().message().find("inside the source"), std::string::npos) << target;
    }
    // The refusal comes before any folder is made; otherwise the parent "inner" would be left
    // behind in the source.
    EXPECT_FALSE(entry_exists(source / "inner"));
    EXPECT_FALSE(entry_exists(source / "copy"));
}

TEST(FsCopy, NeverReplacesAndNeverWaitsOnPipes) {
    TempHome th;
    const path source = th.text_file("new.txt", "new");
    const path occupied = th.text_file("old.txt", "old");
    // An existing target is an error and not something to write over; the old text read back below
    // proves that it was not truncated either.
    ASSERT_FALSE(copy_tree(source, occupied));
    EXPECT_EQ(read_all(occupied), "old");

    const path with_pipe = th.dir("with-pipe");
    ASSERT_EQ(::mkfifo((with_pipe / "fifo").c_str(), 0644), 0);
    // Opening a pipe for reading waits until a writer comes, which never happens here: a copy that
    // tried would hang the test instead of failing it.
    ASSERT_FALSE(copy_tree(with_pipe, th.home() / "pipe-copy"));
    EXPECT_FALSE(entry_exists(th.home() / "pipe-copy"));
    ASSERT_FALSE(copy_tree(with_pipe / "fifo", th.home() / "fifo-copy"));
    EXPECT_FALSE(entry_exists(th.home() / "fifo-copy"));
}

// ---------------------------------------------------------------------------
// Removal

class FsRemove : public ::testing::Test {
  protected:
    // Must stay the first member. Members are initialised in the order they are declared, and both
    // roots and anchor are made from th.
    TempHome th;
    TrashRoots roots = home_trash_only(th);
    path anchor = th.dir("Library/Caches");
    SafetyPolicy policy = SafetyPolicy::user_only();

    // Fixes the anchor, the policy and the Trash folders, so a test names only what it varies.
    // Tests that need other anchors or roots call remove_item_with themselves.
    Result<Removal> remove(const path& p, ItemKind kind, DeleteMode mode) {
        return remove_item_with(item_at(p, kind, {anchor}), mode, policy, roots);
    }
};

TEST_F(FsRemove, PermanentRemovalByKind) {
    const path keep = th.dir("keep");
    th.file("keep/precious.bin", 100);

    const path tree = th.dir("Library/Caches/tree");
    th.file("Library/Caches/tree/a.bin", 9000);
    th.file("Library/Caches/tree/deep/er/b.bin", 10);
    th.link("Library/Caches/tree/deep/to-keep", keep);
    // Measured beforehand, since nothing is left to measure afterwards. The space reported as
    // freed is the allocated size and not the sum of the file lengths.
    const std::uint64_t tree_size = measure(tree, ItemKind::Path).allocated;
    auto removed = remove(tree, ItemKind::Path, DeleteMode::Permanent);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->freed, tree_size);
    EXPECT_EQ(trashed_to(*removed), std::nullopt);
    EXPECT_FALSE(entry_exists(tree));
    EXPECT_TRUE(entry_exists(keep / "precious.bin"));

    const path file = th.file("Library/Caches/file.log", 5000);
    const std::uint64_t file_size = allocated_of(file);
    removed = remove(file, ItemKind::File, DeleteMode::Permanent);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->freed, file_size);
    EXPECT_FALSE(entry_exists(file));

    const path folder = th.dir("Library/Caches/folder");
    th.file("Library/Caches/folder/x.bin", 10);
    // The kind is a promise about the entry that the removal checks. A folder given as File is
    // refused rather than emptied, and a file given as Path, further down, is refused as well.
    EXPECT_FALSE(remove(folder, ItemKind::File, DeleteMode::Permanent));
    EXPECT_TRUE(entry_exists(folder / "x.bin"));

    const path plain = th.file("Library/Caches/plain.bin", 10);
    EXPECT_FALSE(remove(plain, ItemKind::Path, DeleteMode::Permanent));
    EXPECT_TRUE(entry_exists(plain));

    const path box = th.dir("Library/Caches/box");
    th.file("Library/Caches/box/a.bin", 3000);
    th.file("Library/Caches/box/sub/b.bin", 3000);
    th.link("Library/Caches/box/to-keep", keep);
    // Measured as Contents because the folder stays. The link inside is unlinked and its target
    // left alone, which the last check confirms through precious.bin.
    const std::uint64_t box_size = measure(box, ItemKind::Contents).allocated;
    removed = remove(box, ItemKind::Contents, DeleteMode::Permanent);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->freed, box_size);
    EXPECT_TRUE(std::filesystem::is_directory(box));
    EXPECT_TRUE(std::filesystem::is_empty(box));
    EXPECT_TRUE(entry_exists(keep / "precious.bin"));
}

TEST_F(FsRemove, TrashModeMovesTheWholeItemAndSaysWhere) {
    const path tree = th.dir("Library/Caches/tree");
    th.file("Library/Caches/tree/a.bin", 9000);
    const std::uint64_t tree_size = measure(tree, ItemKind::Path).allocated;
    auto removed = remove(tree, ItemKind::Path, DeleteMode::Trash);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(trashed_to(*removed), std::optional<path>(th.home() / ".Trash/tree"));
    // In Trash mode the size is reported as freed although the blocks are still in use until the
    // Trash is emptied.
    EXPECT_EQ(removed->freed, tree_size);
    EXPECT_TRUE(entry_exists(th.home() / ".Trash/tree/a.bin"));
    EXPECT_FALSE(entry_exists(tree));
}

// An item of kind contents empties its folder and keeps it, whatever the
// mode: in Trash mode each entry goes to the Trash on its own.
TEST_F(FsRemove, ContentsKeepTheirFolderInBothModes) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(model::wire_name(mode));
        // Made anew in each round: the rmdir at the end of the first one has taken it away.
        const path box = th.dir("Library/Caches/box");
        th.text_file("Library/Caches/box/a.bin", "alpha");
        th.text_file("Library/Caches/box/sub/b.bin", "beta");
        const std::uint64_t contents_size = measure(box, ItemKind::Contents).allocated;
        auto removed = remove(box, ItemKind::Contents, mode);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(removed->freed, contents_size);
        EXPECT_EQ(removed->failure, std::nullopt);
        EXPECT_TRUE(std::filesystem::is_directory(box));
        EXPECT_TRUE(std::filesystem::is_empty(box));
        if (mode == DeleteMode::Permanent) {
            EXPECT_TRUE(removed->trashed.empty());
            continue;
        }
        std::set<path> from;
        for (const auto& moved : removed->trashed) {
            from.insert(moved.from);
            EXPECT_EQ(moved.to, th.home() / ".Trash" / moved.from.filename());
        }
        // Only the direct entries of the folder are moved and recorded. b.bin travels inside sub
        // and has no record of its own, so there are two moves for three entries.
        EXPECT_EQ(from, (std::set<path>{box / "a.bin", box / "sub"}));
        EXPECT_EQ(read_all(th.home() / ".Trash/a.bin"), "alpha");
        EXPECT_EQ(read_all(th.home() / ".Trash/sub/b.bin"), "beta");
        // rmdir succeeds only on an empty folder, so it doubles as a last check and lets the
        // second round build the tree from nothing.
        ASSERT_EQ(::rmdir(box.c_str()), 0);
    }
}

// The engine names the Trash place before the removal; when another process
// takes that name in between, the removal picks the next free one, leaves the
// newcomer alone and reports where the item really went.
TEST_F(FsRemove, ReportsTheTrashPlaceActuallyUsed) {
    const path item = th.text_file("Library/Caches/Notes.txt", "mine");
    // Names the place but does not reserve it; the file written two lines further down takes it,
    // as another process could.
    const path named = trash_target_for(item, roots);
    ASSERT_EQ(named, th.home() / ".Trash/Notes.txt");
    th.text_file(named, "someone else's");

    auto removed = remove(item, ItemKind::File, DeleteMode::Trash);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(trashed_to(*removed), std::optional<path>(th.home() / ".Trash/Notes 2.txt"));
    EXPECT_EQ(read_all(named), "someone else's");
    EXPECT_EQ(read_all(th.home() / ".Trash/Notes 2.txt"), "mine");
}

// Sending what already lies in a Trash folder "to the Trash" would only
// rename it there and report the space as freed; it is removed for good. So
// are the contents of a Trash folder itself, which would go into that very
// folder under new names.
TEST_F(FsRemove, ItemInATrashFolderIsRemovedForGood) {
    const path trash = th.dir(".Trash");
    // An ordinary folder in the home plays the volume, with the .Trashes and uid layout that marks
    // a volume's Trash. No second file system is needed, since nothing is meant to be moved.
    const path volume = th.dir("Volumes/Stick");
    const path volume_trash = th.dir(volume / ".Trashes" / std::to_string(::getuid()));
    const TrashRoots on_volume{volume, th.home(), static_cast<std::uint32_t>(::getuid())};
    struct Case {
        std::string name;
        path entry;  // what the Trash folder holds before
        path item;
        ItemKind kind;
        path anchor;
        const TrashRoots& roots;
        path folder;  // the Trash folder, empty afterwards
    };
    // An item must lie strictly below its anchor, so for the contents of a Trash folder the anchor
    // is one level up: the home or the volume. For entries inside the Trash the folder itself can
    // serve.
    const std::vector<Case> cases = {
        {"file in the home Trash", ".Trash/old.bin", trash / "old.bin", ItemKind::File, trash,
         roots, trash},
        {"folder in a volume's Trash", volume_trash / "junk/a.bin", volume_trash / "junk",
         ItemKind::Path, volume_trash, on_volume, volume_trash},
        {"contents of the home Trash", ".Trash/old.bin", trash, ItemKind::Contents, th.home(),
         roots, trash},
        {"contents of a volume's Trash", volume_trash / "junk/a.bin", volume_trash,
         ItemKind::Contents, volume, on_volume, volume_trash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // th.file makes the entry and gives its path, so the size is taken right before the
        // removal and each case begins with one file in its Trash folder.
        const std::uint64_t size = allocated_of(th.file(c.entry, 8192));
        auto removed = remove_item_with(item_at(c.item, c.kind, {c.anchor}), DeleteMode::Trash,
                                        policy, c.roots);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(trashed_to(*removed), std::nullopt);
        EXPECT_GE(removed->freed, size);
        EXPECT_TRUE(entry_exists(c.folder));
        EXPECT_TRUE(std::filesystem::is_empty(c.folder));
    }
}

// On a volume that tells names apart by letter case, ~/.TRASH is an ordinary
// folder: what lies there goes to the Trash like anything else. Only where
// the volume ignores case is it the Trash itself.
TEST_F(FsRemove, LetterCaseCountsInTheTrashTestWhereTheVolumeSaysSo) {
    const path lookalike = th.dir(".TRASH");
    struct Case {
        std::string name;
        std::function<bool(const path&)> sensitive;
        bool trashed;
    };
    const std::vector<Case> cases = {
        {"the system asked", nullptr, true},
        {"case-sensitive volume", [](const path&) { return true; }, true},
        {"case-insensitive volume", [](const path&) { return false; }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new name each round: kept0, kept1 and kept2. The first two stay in the Trash, and a
        // repeated name would be numbered and missed by the check below.
        const std::string name = "kept" + std::to_string(n++) + ".bin";
        const path item = th.text_file(lookalike / name, "data");
        TrashRoots with = roots;
        // An empty function means that the system is asked about the volume. The first case
        // expects the answer "case-sensitive", so its outcome depends on the file system below the
        // temporary home.
        with.case_sensitive = c.sensitive;
        auto removed = remove_item_with(item_at(item, ItemKind::File, {lookalike}),
                                        DeleteMode::Trash, policy, with);
        ASSERT_TRUE(removed) << c.name << ": " << removed.error().message();
        EXPECT_FALSE(entry_exists(item)) << c.name;
        // For the case-insensitive volume the item is gone from both places: it was taken to lie
        // in the Trash already and was removed for good.
        EXPECT_EQ(entry_exists(th.home() / ".Trash" / name), c.trashed) << c.name;
    }
}

TEST_F(FsRemove, RefusedItemsAreLeftUntouched) {
    const path target = th.dir("real");
    th.file("real/data.bin", 10);
    const path item = th.file("Library/Caches/item.bin", 10);
    const path link = th.link("Library/Caches/link", target);
    th.link("Library/Caches/through", th.home() / "real");

    struct Case {
        std::string name;
        path p;
        std::vector<path> anchors;
        std::string reason;
    };
    // Each reason is compared as text. In the second case the link leads to "real", so for the
    // system "link/.." is the home and not the anchor; a path with ".." is refused instead of
    // being resolved. In the last case an anchor around the target is supplied, and the home rule
    // still wins.
    const std::vector<Case> cases = {
        {"equal to its anchor", item, {item}, safety::kOutsideAnchors},
        {"parent reference", anchor / "link/../item.bin", {anchor}, safety::kParentReference},
        {"a link", link, {anchor}, safety::kSymlinkTarget},
        {"through a linked parent",
         anchor / "through/data.bin",
         {anchor},
         std::string(safety::kParentSymlinkPrefix) + target.string()},
        {"outside the home", th.root() / "state", {th.root()}, safety::kOutsideHome},
    };
    for (const auto& c : cases) {
        for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
            auto removed =
                remove_item_with(item_at(c.p, ItemKind::Path, c.anchors), mode, policy, roots);
            ASSERT_FALSE(removed) << c.name;
            // The plain file in these cases is passed as kind Path, which would fail later anyway.
            // The Safety kind shows that the policy spoke first, before the entry was opened.
            EXPECT_EQ(removed.error().kind(), error::ErrorKind::Safety) << c.name;
            EXPECT_EQ(removed.error().text(), c.reason) << c.name;
        }
    }
    EXPECT_TRUE(entry_exists(item));
    EXPECT_TRUE(entry_exists(link));
    EXPECT_TRUE(entry_exists(target / "data.bin"));
    EXPECT_TRUE(entry_exists(th.root() / "state"));
    // Even in Trash mode a refused item must not cause the Trash folder to be made.
    EXPECT_FALSE(entry_exists(th.home() / ".Trash"));
}

// Should a policy ever let a linked parent pass, the removal itself still
// opens the parent without following any link, and fails.
TEST_F(FsRemove, NeverRemovesThroughALinkedParent) {
    const path target = th.dir("real");
    th.file("real/data.bin", 10);
    th.dir("real/folder");
    th.file("real/folder/x.bin", 10);
    th.link("Library/Caches/through", target);
    SafetyPolicy trusting = SafetyPolicy::user_only();
    // Switches off the policy's own check on links, so that the only thing left to stop the
    // removal is the way it opens the parent folder.
    trusting.allow_symlinks = true;
    // Both modes: the Trash move, like the removal, must not look through the
    // parent link that a swap after the safety check could plant.
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        // Covers the three kinds, since each takes its own way to the entry: unlinking a file,
        // removing a tree and emptying a folder.
        for (const auto& [rel, kind] : {std::pair{"through/data.bin", ItemKind::File},
                                        std::pair{"through/folder", ItemKind::Path},
                                        std::pair{"through/folder", ItemKind::Contents}}) {
            auto removed =
                remove_item_with(item_at(anchor / rel, kind, {anchor}), mode, trusting, roots);
            EXPECT_FALSE(removed) << rel << " " << static_cast<int>(mode);
        }
    }
    EXPECT_TRUE(entry_exists(target / "data.bin"));
    EXPECT_TRUE(entry_exists(target / "folder/x.bin"));
}

// A volume mounted somewhere inside an item belongs to that volume: permanent
// removal of the item (or of a folder's contents) never empties it.
TEST_F(FsRemove, NeverEmptiesAVolumeMountedInside) {
    const path mount_point = th.dir("Library/Caches/app/mnt");
    th.file("Library/Caches/app/junk.bin", 10);
    const palvo_testing::ScratchVolume volume(mount_point);
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a volume here";
    { std::ofstream(mount_point / "volume-data.bin") << "keep"; }

    // The second round works on what the first left: app with its mount point. The volume's file
    // must outlive both attempts.
    for (const ItemKind kind : {ItemKind::Path, ItemKind::Contents}) {
        auto removed = remove(th.home() / "Library/Caches/app", kind, DeleteMode::Permanent);
        EXPECT_FALSE(removed);
        EXPECT_TRUE(entry_exists(mount_point / "volume-data.bin"));
    }
    // The removal fails but is not undone: what belonged to the item itself is gone, and only the
    // mounted part was spared.
    EXPECT_FALSE(entry_exists(th.home() / "Library/Caches/app/junk.bin"));
}

// The policy judges every byte of a path while the system calls read it only
// up to its first NUL: "Caches\0x" below the anchor "Library" would remove the
// protected folder "Library/Caches" itself.
TEST_F(FsRemove, PathWithANulByteIsNeverRemoved) {
    th.file("Library/Caches/kept.bin", 10);
    const path library = th.home() / "Library";
    // The length is given because a string built from the literal alone would end at the NUL. The
    // 8 bytes are the six of "Caches", the NUL and the "x".
    const path item = library / std::string("Caches\0x", 8);
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        for (const ItemKind kind : {ItemKind::Path, ItemKind::File, ItemKind::Contents}) {
            auto removed = remove_item_with(item_at(item, kind, {library}), mode, policy, roots);
            EXPECT_FALSE(removed);
            EXPECT_TRUE(entry_exists(anchor / "kept.bin"));
        }
    }
}

TEST_F(FsRemove, ContentsGoOnPastAReadOnlySubfolder) {
    const path box = th.dir("Library/Caches/box");
    th.file("Library/Caches/box/a.bin", 10);
    th.file("Library/Caches/box/sub/b.bin", 10);
    th.file("Library/Caches/box/ro/kept.bin", 10);
    th.file("Library/Caches/box/z.bin", 10);
    give_to_nobody(box);
    // Removing an entry needs write permission on its folder, not on the file. With 0555 the child
    // can see kept.bin and fails to unlink it, although it owns both.
    ASSERT_EQ(::chmod((box / "ro").c_str(), 0555), 0);

    const int code = run_as_nobody([&] {
        auto removed = remove(box, ItemKind::Contents, DeleteMode::Permanent);
        if (removed) return 1;
        if (removed.error().kind() != error::ErrorKind::PermissionDenied) return 2;
        // The error names the entry that could not be removed, not the item and not the read-only
        // folder around it.
        if (removed.error().path() != box / "ro/kept.bin") return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(box));
    EXPECT_TRUE(entry_exists(box / "ro/kept.bin"));
    // a.bin, sub and z.bin are gone whatever order the folder was read in: one failure does not
    // stop the work on the others.
    EXPECT_FALSE(entry_exists(box / "a.bin"));
    EXPECT_FALSE(entry_exists(box / "sub"));
    EXPECT_FALSE(entry_exists(box / "z.bin"));
}

// A partial failure deep inside an item names the entry where it happened and why.
TEST_F(FsRemove, PartialFailureNamesThePathInsideTheItem) {
    const path tree = th.dir("Library/Caches/tree");
    th.file("Library/Caches/tree/a.bin", 10);
    th.file("Library/Caches/tree/deep/er/ro/kept.bin", 10);
    give_to_nobody(tree);
    ASSERT_EQ(::chmod((tree / "deep/er/ro").c_str(), 0555), 0);

    const int code = run_as_nobody([&] {
        // The second round meets only the chain of folders leading to kept.bin, as a.bin went in
        // the first, and must report the same path again.
        for (const ItemKind kind : {ItemKind::Path, ItemKind::Contents}) {
            auto removed = remove(tree, kind, DeleteMode::Permanent);
            if (removed) return 1;
            if (removed.error().kind() != error::ErrorKind::PermissionDenied) return 2;
            if (removed.error().path() != tree / "deep/er/ro/kept.bin") return 3;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(entry_exists(tree / "deep/er/ro/kept.bin"));
    EXPECT_FALSE(entry_exists(tree / "a.bin"));
}

// A chain of `levels` folders "d" below `top`, with a file at the bottom;
// made through open folders, since the path soon outgrows what a system call takes.
void make_chain(const path& top, int levels) {
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
        // The next folder is opened before the current one is closed, so no more than two
        // descriptors are open at a time, however long the chain is.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    // The 4 bytes written here are the logical size that the deep tree test expects for the whole
    // chain.
    ASSERT_EQ(::write(file, "leaf", 4), 4);
    ::close(file);
    ::close(fd);
}

// Runs `body` in a forked child whose soft limit of open files is `limit`;
// gives its exit code, or -1 when it died.
int with_open_files_limit(rlim_t limit, const std::function<int()>& body) {
    // The lowered limit lives and dies with the child, so the parent needs no restoring. The child
    // leaves through _exit, which skips destructors: the temporary home belongs to the parent and
    // must not be cleaned up twice.
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit rl {};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = limit;
        // 100 lies outside the small numbers the body returns, so a refused limit can be told from
        // a failed check.
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    // A child ended by a signal, as after a stack overflow, did not exit normally and gives -1,
    // which cannot be mistaken for an exit code.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Trees far deeper than any real one are measured and removed whole, with no
// stack or descriptor per level: under a limit of 256 open files too.
TEST_F(FsRemove, DeepTreesAreMeasuredAndRemovedUnderALowOpenFilesLimit) {
    // Far above the 256 descriptors allowed, so one per level would run out. At two characters a
    // level the path grows to about 24000 bytes.
    constexpr int kLevels = 12000;
    const path deep = anchor / "deep";
    make_chain(deep, kLevels);
    const int code = with_open_files_limit(256, [&] {
        const SizeInfo size = measure(deep, ItemKind::Path);
        // The chain has 12000 folders "d" and the top folder, so 12001 in all, with one file of 4
        // bytes. The allocated size depends on the file system and is taken over unchecked, to be
        // compared with the freed space later.
        if (size !=
            SizeInfo{.logical = 4, .allocated = size.allocated, .files = 1, .dirs = kLevels + 1})
            return 1;
        if (measure(deep, ItemKind::Contents).dirs != kLevels) return 2;
        auto removed = remove(deep, ItemKind::Path, DeleteMode::Permanent);
        if (!removed) return 3;
        if (removed->freed != size.allocated) return 4;
        return entry_exists(deep) ? 5 : 0;
    });
    EXPECT_EQ(code, 0);
    // Reached when a check in the child failed before the tree was gone. The parent then removes
    // it with its own, higher limit, so that the fixture does not have to take down a tree this
    // deep.
    if (entry_exists(deep)) {
        auto cleanup = remove(deep, ItemKind::Path, DeleteMode::Permanent);
        ASSERT_TRUE(cleanup) << cleanup.error().message();
    }
}

TEST_F(FsRemove, StandardAnchorsServeItemsWithoutAnchors) {
    // .cache is one of the standard anchors and projects is not, so with an empty anchor list the
    // first file may go and the second is refused, although both lie in the home.
    const path cached = th.file(".cache/tool/x.bin", 10);
    const path stray = th.file("projects/x.bin", 10);
    auto removed =
        remove_item_with(item_at(cached, ItemKind::File, {}), DeleteMode::Permanent, policy, roots);
    EXPECT_TRUE(removed);
    removed =
        remove_item_with(item_at(stray, ItemKind::File, {}), DeleteMode::Permanent, policy, roots);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), safety::kOutsideAnchors);
    EXPECT_TRUE(entry_exists(stray));
}

}  // namespace
}  // namespace palvo_core::fs
