// Tests of the storage tree and the largest-files list, against a plain
// level-by-level measurement of the same fixture trees.
#include "engine/analyze.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "testing/engine_test_support.hpp"
#include "testing/fixture.hpp"
#include "testing/mount_namespace_linux.hpp"

namespace palvo_engine::analyze {
namespace {

namespace stdfs = std::filesystem;
using palvo_core::CancelToken;
using palvo_core::Progress;
using palvo_core::error::ErrorKind;
using palvo_core::fs::SizeInfo;
using palvo_core::model::ItemKind;
using palvo_core::progress::Phase;
using palvo_core::progress::Tick;
using palvo_core::progress::Warning;
using palvo_engine::testing::only;
using palvo_engine::testing::warnings;
using palvo_testing::in_mount_namespace;
using palvo_testing::TempHome;

// ---------------------------------------------------------------------------
// The tree as measuring every shown level on its own defines it: each entry
// of a listed folder measured with fs::measure, folders expanded by listing
// them again. The engine's single walk must give exactly these nodes.

void set_figures(Node& node, const SizeInfo& info) {
    // Only the figures of the measurement are set here. The caller fills in path, is_dir,
    // children, the folded counts and complete, since a measurement knows nothing of depth or top.
    node.logical = info.logical;
    node.allocated = info.allocated;
    node.files = info.files;
    node.dirs = info.dirs;
    // The count of unreadable entries shrinks to a flag: one such entry anywhere below makes the
    // whole node unreadable, and so each folder above it.
    node.readable = info.unreadable == 0;
}

// Follows links, so a link to a folder counts as a folder. A dangling link or a missing path
// answers false, because the error-code form does not throw.
bool is_folder(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_directory(p, ec);
}

// Lists node.path, measures each entry, sorts, keeps the first few and calls itself on the kept
// folders. The depth counts the levels still to list and is at least 1 on every call. The node's
// own figures stay as the caller set them.
void reference_expand(Node& node, std::uint32_t depth, std::uint32_t top) {
    std::error_code ec;
    stdfs::directory_iterator it(node.path, ec);
    // A folder that cannot be opened ends here without children and as complete; that it was
    // unreadable shows only in the figures already set by the caller.
    if (ec) {
        node.complete = true;
        return;
    }
    std::vector<std::pair<stdfs::path, bool>> pairs;
    for (const auto& entry : it) {
        std::error_code type_ec;
        // symlink_status looks at the entry itself, so a link to a folder is not taken for a
        // folder here. is_folder, used further down for is_dir, follows the link, and the two
        // answers differ on purpose.
        const bool dir = entry.symlink_status(type_ec).type() == stdfs::file_type::directory;
        // The flag says whether the entry may be measured with everything below it. Links, plain
        // files and the fixed mount points get false and count as a single entry.
        pairs.emplace_back(entry.path(), dir && !is_mountpoint(entry.path()));
    }
    // Taken before the list is cut, so that entries beyond the cap still show up in folded and
    // keep the folder from being complete.
    const std::size_t listed = pairs.size();
    if (listed > kMeasuredEntries) {
        // Directory order is arbitrary, so the entries to measure are chosen by path. Below the
        // cap no sort is needed here, because all are measured and the sort by size settles the
        // order.
        std::sort(pairs.begin(), pairs.end());
        pairs.resize(kMeasuredEntries);
    }
    std::vector<Node> children;
    for (const auto& [p, expandable] : pairs) {
        Node child;
        child.path = p;
        // ItemKind::File measures just the entry, ItemKind::Path the whole tree below it. Passing
        // Path for a link or mount point would bring in sizes that the engine leaves out.
        set_figures(child,
                    palvo_core::fs::measure(p, expandable ? ItemKind::Path : ItemKind::File));
        child.is_dir = is_folder(p);
        // On the last listed level every child is complete, folders too. With more levels to go it
        // starts as false: folders get their value from the recursion below, while plain files
        // keep false.
        child.complete = depth < 2;
        children.push_back(child);
    }
    // Equal sizes are ordered by path, which makes the result independent of the order in which
    // the folder was read and lets whole trees be compared with ==.
    std::stable_sort(children.begin(), children.end(), [](const Node& a, const Node& b) {
        if (a.allocated != b.allocated) return a.allocated > b.allocated;
        return a.path < b.path;
    });
    // A top of 0 still keeps one child. The value is also held to the number of measured entries,
    // so the loops below never run past the end.
    const std::size_t keep =
        std::min<std::size_t>(children.size(), std::max<std::uint32_t>(top, 1));
    // Ten entries with top 3 keep 3 and fold 7. With 600 entries and top 16, only 512 are
    // measured, yet folded is 600 - 16 = 584.
    node.folded = listed > keep ? listed - keep : 0;
    // Adds up only measured entries: of 600 entries with top 16 these are the 496 at positions 16
    // to 511, and the 88 beyond the cap add to folded but not to folded_size.
    for (std::size_t i = keep; i < children.size(); ++i) node.folded_size += children[i].allocated;
    node.complete = listed <= keep;
    for (std::size_t i = 0; i < keep; ++i) {
        // A link to a folder is a folder but is never entered.
        if (depth >= 2 && children[i].is_dir && stdfs::is_symlink(children[i].path)) {
            // is_dir is true for such a link, so without this branch the recursion would list the
            // link's target as if it lay inside the tree.
            children[i].complete = true;
        } else if (depth >= 2 && children[i].is_dir) {
            // Only kept children are expanded, each with one level less and the same top. Folded
            // ones are dropped with their size already added to folded_size.
            reference_expand(children[i], depth - 1, top);
        }
        node.children.push_back(children[i]);
    }
}

// Measures the root, then expands it only when it is a folder and at least one level is wanted.
// This keeps the precondition of reference_expand, which never checks for depth 0.
Node reference_explore(const stdfs::path& root, std::uint32_t depth, std::uint32_t top) {
    Node node;
    node.path = root;
    set_figures(node, palvo_core::fs::measure(root, palvo_core::fs::kind_of(root)));
    node.is_dir = is_folder(root);
    if (depth >= 1 && node.is_dir) {
        reference_expand(node, depth, top);
    } else {
        node.complete = true;
    }
    return node;
}

// A failed exploration is recorded as a test failure and answered with an empty node, so the
// caller's comparisons fail as well instead of reading a value that is not there.
Node explore_ok(const stdfs::path& root, std::uint32_t depth, std::uint32_t top,
                const Progress& progress = Progress()) {
    auto node = explore(root, depth, top, CancelToken(), progress);
    EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
    return node ? *node : Node{};
}

// A mixed tree: files of several sizes, nested folders, an empty folder,
// links to a file, to a folder and into nowhere.
stdfs::path mixed_tree(TempHome& home) {
    // Other tests rely on this layout: eight entries lie directly in the tree (two files, three
    // folders, three links), and exactly four files lie below src. Adding an entry means updating
    // those counts.
    home.file("tree/a.bin", 9000);
    home.file("tree/b.txt", 10);
    home.file("tree/src/main.c", 5000);
    home.file("tree/src/lib/x.c", 70000);
    home.file("tree/src/lib/y.c", 300);
    home.file("tree/src/lib/deep/z.c", 20000);
    home.file("tree/docs/readme", 1500);
    home.file("tree/docs/img/pic.png", 120000);
    home.dir("tree/empty");
    home.link("tree/link-file", home.resolve("tree/a.bin"));
    home.link("tree/link-dir", home.resolve("tree/docs"));
    home.link("tree/dangling", home.resolve("tree/nowhere"));
    home.file("tree/docs/img/old/1.jpg", 4096);
    return home.resolve("tree");
}

TEST(AnalyzeExplore, EveryLevelMatchesMeasuringItOnItsOwn) {
    TempHome home;
    const auto root = mixed_tree(home);
    // Depth 0 stops at the root, and depth 5 goes past the deepest file, which lies at level 4.
    // Top 0 and 1 must agree, and 16 is more than any folder here holds, so nothing is folded.
    for (std::uint32_t depth : {0U, 1U, 2U, 3U, 5U}) {
        for (std::uint32_t top : {0U, 1U, 2U, 16U}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", top " + std::to_string(top));
            EXPECT_EQ(explore_ok(root, depth, top), reference_explore(root, depth, top));
        }
    }
}

// Programs started from the desktop on a Mac get a soft limit of 256 open
// files: many deep folders below the shown levels must neither run the walk
// out of them nor count anything as unreadable.
TEST(AnalyzeExplore, DeepFoldersUnderALowOpenFilesLimitLoseNothing) {
    TempHome home;
    for (int chain = 0; chain < 16; ++chain) {
        // Each chain is 40 folders deep with four small files in each, which makes 640 folders
        // holding files, well above the 256 descriptors allowed later. A walk that kept one open
        // per pending folder would run out.
        stdfs::path folder = stdfs::path("wide") / ("chain" + std::to_string(chain));
        for (int level = 0; level < 40; ++level) {
            for (int leaf = 0; leaf < 4; ++leaf)
                home.file(folder / ("leaf" + std::to_string(leaf)), 100);
            folder /= "d";
        }
    }
    const auto root = home.resolve("wide");
    // Measured before the limit is lowered, so the expected figures cannot suffer from the
    // shortage that the test is about.
    const Node expected = reference_explore(root, 2, 16);
    // 16 chains of 40 folders with 4 files are 2560 files. The check makes sure that the fixture
    // itself is whole before the engine is compared with it.
    ASSERT_EQ(expected.files, 16U * 40 * 4);
    ASSERT_TRUE(expected.readable);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit changes. The hard limit is copied as it was, which is what allows the
    // soft one to be raised again without privileges.
    struct rlimit lowered = saved;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The result is stored and judged only after the limit is restored. The limit holds for the
    // whole process, and a failing ASSERT returns at once, which would leave the tests that follow
    // with 256 descriptors.
    const auto got = explore(root, 2, 16, CancelToken(), Progress());
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, expected);
}

TEST(AnalyzeExplore, LinksToFoldersAreNeverEnteredAtAnyDepth) {
    TempHome home;
    const auto root = mixed_tree(home);
    // The tree's own files hold about 230,000 bytes. If this single file were reached through a
    // link, the total would pass the bound of 1,000,000 checked at the end.
    home.file("outside/big.bin", 3000000);
    home.link("tree/src/lib/to-outside", home.resolve("outside"));
    // A walk that followed this link would measure the whole file system, the tree itself
    // included.
    home.link("tree/src/to-root", "/");
    home.link("tree/src/lib/to-sys", "/sys");
    const Node tree = explore_ok(root, 4, 16);
    // The pointers lead into the children of the tree, which must stay unchanged and alive while
    // they are used.
    std::vector<const Node*> links;
    std::function<void(const Node&)> collect = [&](const Node& n) {
        // Both conditions are needed: the link to a file and the dangling link are symlinks too,
        // but is_dir is false for them and they are not collected.
        if (stdfs::is_symlink(n.path) && n.is_dir) links.push_back(&n);
        for (const Node& child : n.children) collect(child);
    };
    collect(tree);
    ASSERT_EQ(links.size(), 4U);  // link-dir at depth 1, to-root at 2, to-outside and to-sys at 3
    for (const Node* link : links) {
        SCOPED_TRACE(link->path.string());
        // Shown as a folder, sized as the link itself, never listed.
        EXPECT_TRUE(link->children.empty());
        EXPECT_TRUE(link->complete);
        EXPECT_EQ(link->files, 1U);
        EXPECT_EQ(link->dirs, 0U);
    }
    // Nothing outside the tree is counted anywhere.
    EXPECT_LT(tree.allocated, 1000000U);
    EXPECT_EQ(tree, reference_explore(root, 4, 16));
}

// Keeps the order of the list, so comparing two results also compares their ranking.
std::vector<stdfs::path> paths_of(const std::vector<FileEntry>& entries) {
    std::vector<stdfs::path> out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
}

// Like explore_ok, turns an error into a recorded failure and an empty result that the caller can
// go on using.
std::vector<FileEntry> largest_ok(const stdfs::path& root, std::size_t limit,
                                  std::uint64_t min_size, const Progress& progress = Progress(),
                                  std::uint64_t budget = kFilesFolderBudget) {
    auto files = largest_files(root, limit, min_size, CancelToken(), progress, budget);
    EXPECT_TRUE(files.has_value()) << (files ? "" : files.error().message());
    return files ? *files : std::vector<FileEntry>{};
}

// The listed child of `node` at `p`; null when it is not listed.
const Node* child_at(const Node& node, const stdfs::path& p) {
    const auto it = std::find_if(node.children.begin(), node.children.end(),
                                 [&](const Node& n) { return n.path == p; });
    return it == node.children.end() ? nullptr : &*it;
}

// An empty file system of its own over `folder`, in a child as above.
int with_mount(const stdfs::path& folder, const std::function<int()>& body) {
    // The body answers with a number, since a test failure recorded in the child process would not
    // reach the parent. Each check returns a code of its own, so the code tells which one failed.
    return in_mount_namespace(
        [&] { return ::mount("palvo-test", folder.c_str(), "tmpfs", 0, "size=4m") == 0; }, body);
}

TEST(AnalyzeMountpoints, AFolderOnAnotherDeviceIsAMountPointWhateverItsPath) {
    TempHome home;
    const auto root = mixed_tree(home);
    // The folder must exist before anything can be mounted on it. Its path is none of the fixed
    // ones, so is_mountpoint says no and only the change of device gives the mount away.
    const auto mount = home.dir("tree/src/volume");
    const int code = with_mount(mount, [&] {
        (void)home.file(mount / "inside.bin", 70000);
        const SizeInfo entry_only = palvo_core::fs::measure(mount, ItemKind::File);
        // The exploration starts at src, so depth 1 shows the mount as a last-level child, while
        // depth 3 would have levels left to list inside it.
        for (const std::uint32_t depth : {1U, 3U}) {
            auto node = explore(root / "src", depth, 16, CancelToken(), Progress());
            if (!node) return 3;
            const Node* it = child_at(*node, mount);
            // Counted as the folder entry itself, never walked or listed.
            if (it == nullptr || !it->is_dir || !it->children.empty() || !it->complete) return 4;
            if (it->dirs != entry_only.dirs || it->files != entry_only.files) return 5;
            if (node->files != 4) return 8;  // main.c, x.c, y.c and z.c; nothing of the mount
        }
        // The tree holds nine regular files. With room for ten and no minimum size, the file in
        // the mount would find a place in the list if the walk had entered it.
        auto files = largest_files(root, 10, 0, CancelToken(), Progress(), kFilesFolderBudget);
        if (!files) return 6;
        for (const auto& f : *files) {
            if (f.path.parent_path() == mount) return 7;
        }
        return 0;
    });
    if (code < 0) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(code, 0);
}

// The tree mounted again inside itself: the same device, so only the mount
// table tells that the inner folder is a mount point. Counting through it
// would count every file twice and list each large file twice. Every walk,
// the first too, runs in the child: the parallel walk's threads do not
// survive a fork.
TEST(AnalyzeMountpoints, ABindMountOfTheSameDeviceIsAMountPointToo) {
    TempHome home;
    const auto root = mixed_tree(home);
    home.file("tree/src/large.bin", 1500000);
    const auto again = home.dir("tree/src/again");

    const int code = in_mount_namespace(
        [] { return true; },
        [&] {
            auto before = explore(root, 1, 16, CancelToken(), Progress());
            auto files_before =
                largest_files(root, 100, 1000, CancelToken(), Progress(), kFilesFolderBudget);
            // An empty list is refused as a starting point, because two empty lists would compare
            // equal at the end and prove nothing.
            if (!before || !files_before || files_before->empty()) return 2;
            const Node* src_before = child_at(*before, root / "src");
            if (src_before == nullptr) return 2;
            const std::uint64_t src_files = src_before->files;
            // Not allowed here: the child's answer is "no mount".
            if (::mount(root.c_str(), again.c_str(), nullptr, MS_BIND, nullptr) != 0) return 255;

            // Measured once the bind mount is in place, as a single entry, which gives the figures
            // the engine has to report for it.
            const SizeInfo entry_only = palvo_core::fs::measure(again, ItemKind::File);
            for (const std::uint32_t depth : {1U, 2U}) {
                auto node = explore(root, depth, 16, CancelToken(), Progress());
                if (!node) return 3;
                // The tree's figures are those of the tree alone.
                if (node->files != before->files || node->allocated != before->allocated) return 4;
                const Node* src = child_at(*node, root / "src");
                if (src == nullptr || src->files != src_files) return 5;
                // Below the root too: the folder entry itself, never walked or listed.
                const Node* bound = child_at(*src, again);
                // At depth 1 src has no listed children and bound is null, so only depth 2 can
                // check the mounted folder as a node.
                if (depth == 2 &&
                    (bound == nullptr || !bound->is_dir || !bound->children.empty() ||
                     bound->files != entry_only.files || bound->allocated != entry_only.allocated))
                    return 6;
            }
            // With src as the root, the mount is a direct child of the starting folder, so the
            // rule is checked on the first level of a walk as well.
            auto inner = explore(root / "src", 1, 16, CancelToken(), Progress());
            if (!inner) return 7;
            const Node* bound = child_at(*inner, again);
            if (bound == nullptr || bound->files != entry_only.files) return 8;

            auto files =
                largest_files(root, 100, 1000, CancelToken(), Progress(), kFilesFolderBudget);
            if (!files || paths_of(*files) != paths_of(*files_before)) return 9;
            return 0;
        });
    if (code < 0) GTEST_SKIP() << "mounting is not permitted here: no bind mount can be made";
    EXPECT_EQ(code, 0);
}

// A large file bound over a small one inside the tree: the tree's figures
// and the largest files are those of the tree alone, the mounted file never
// counted nor listed, at any depth of the tree.
TEST(AnalyzeMountpoints, AFileBoundOverAFileIsNeitherCountedNorListed) {
    TempHome home;
    const auto root = mixed_tree(home);
    const auto covered = home.file("tree/src/covered.bin", 10);
    const auto outside = home.file("outside/huge.bin", 4000000);

    const int code = in_mount_namespace(
        [] { return true; },
        [&] {
            // Two levels deep, so that src is listed with its figures. src_before points into this
            // result, which therefore has to live until the last comparison.
            auto before = explore(root, 2, 16, CancelToken(), Progress());
            if (!before) return 2;
            const Node* src_before = child_at(*before, root / "src");
            if (src_before == nullptr) return 2;
            if (::mount(outside.c_str(), covered.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return 255;
            for (const std::uint32_t depth : {1U, 2U}) {
                auto node = explore(root, depth, 16, CancelToken(), Progress());
                if (!node) return 3;
                // Less the small file it covers, nothing more.
                if (node->files != before->files - 1 || node->logical != before->logical - 10)
                    return 4;
                const Node* src = child_at(*node, root / "src");
                if (src == nullptr || src->files != src_before->files - 1) return 5;
                // The mounted file may be missing from the list or appear with zero figures; both
                // pass. At depth 1 nothing below src is listed and the check is left out.
                const Node* bound = depth == 2 ? child_at(*src, covered) : nullptr;
                if (depth == 2 && bound != nullptr && (bound->files != 0 || bound->logical != 0))
                    return 6;
            }
            // With no minimum size and a limit far above the number of files, neither can be the
            // reason why the file is absent.
            auto files = largest_files(root, 100, 0, CancelToken(), Progress(), kFilesFolderBudget);
            if (!files) return 7;
            for (const auto& f : *files) {
                if (f.path == covered) return 8;
            }
            return 0;
        });
    // A refused bind returns 255 from the body, and a negative code means that the body's checks
    // gave no answer. Both skip the test instead of failing it.
    if (code == 255 || code < 0) GTEST_SKIP() << "no file can be bound here";
    EXPECT_EQ(code, 0);
}

// A root that is a link to a folder is measured as the folder it names, as
// asked for by its own path; links below it still count as links.
TEST(AnalyzeExplore, ARootLinkToAFolderMeasuresTheFolderItNames) {
    TempHome home;
    const auto root = mixed_tree(home);
    const auto link = home.link("to-tree", root);
    for (const std::uint32_t depth : {0U, 1U, 2U}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const Node target = explore_ok(root, depth, 16);
        const Node through = explore_ok(link, depth, 16);
        EXPECT_EQ(through.path, link);
        // The same tree, every path below the link as asked for.
        Node seen = through;
        // Swaps the link's prefix for the real root in the whole copy: to-tree/src/lib becomes
        // src/lib, then tree/src/lib. The link itself gives ".", which is handled apart because
        // root / "." is a different path from root.
        std::function<void(Node&)> rebase = [&](Node& n) {
            const stdfs::path below = n.path.lexically_relative(link);
            n.path = below == "." ? root : root / below;
            for (Node& child : n.children) rebase(child);
        };
        rebase(seen);
        // Once the paths are moved, everything has to agree, including the order of children: ties
        // are broken by path, and a common prefix does not change that order.
        EXPECT_EQ(seen, target);
    }
    // The largest child never outweighs its folder.
    const Node one = explore_ok(link, 1, 16);
    ASSERT_FALSE(one.children.empty());
    EXPECT_GE(one.allocated, one.children.front().allocated);
}

TEST(AnalyzeExplore, DepthDecidesWhichChildrenAreComplete) {
    TempHome home;
    const auto root = mixed_tree(home);

    // Eight entries fit under a top of 16, so the root is complete, and its children are on the
    // last level, where folders count as complete without having been listed.
    const Node one = explore_ok(root, 1, 16);
    EXPECT_TRUE(one.complete);
    for (const Node& child : one.children) {
        EXPECT_TRUE(child.complete) << child.path;
        EXPECT_TRUE(child.children.empty()) << child.path;
    }

    const Node two = explore_ok(root, 2, 16);
    for (const Node& child : two.children) {
        // With a level still to go, completeness comes from the listing of the child, which only
        // folders have. A link to a folder takes this branch too and is complete with no children.
        if (child.is_dir) {
            EXPECT_TRUE(child.complete) << child.path;  // a few entries each
            for (const Node& grandchild : child.children)
                EXPECT_TRUE(grandchild.complete) << grandchild.path;
        } else {
            EXPECT_FALSE(child.complete) << child.path;
        }
    }
}

TEST(AnalyzeExplore, RootThatIsNoFolderOrDepthZeroIsASingleCompleteNode) {
    TempHome home;
    const auto root = mixed_tree(home);
    struct Case {
        stdfs::path path;
        std::uint32_t depth;
        bool is_dir;
    };
    // The three ways to a single node: a file with levels left, a folder with none, and a path
    // that does not exist, which is an answer and not an error.
    for (const Case& c :
         {Case{root / "a.bin", 2, false}, Case{root, 0, true}, Case{root / "missing", 1, false}}) {
        SCOPED_TRACE(c.path.string());
        const Node node = explore_ok(c.path, c.depth, 16);
        EXPECT_TRUE(node.complete);
        EXPECT_TRUE(node.children.empty());
        EXPECT_EQ(node.is_dir, c.is_dir);
        EXPECT_EQ(node.folded, 0U);
        const SizeInfo info = palvo_core::fs::measure(c.path, palvo_core::fs::kind_of(c.path));
        EXPECT_EQ(node.allocated, info.allocated);
        EXPECT_EQ(node.files, info.files);
        EXPECT_EQ(node.dirs, info.dirs);
    }
}

TEST(AnalyzeExplore, PublishesOneMeasuringPhasePerExpandedFolderInTreeOrder) {
    TempHome home;
    const auto root = mixed_tree(home);
    Progress progress;
    // Top 2 keeps two of the eight entries, and only kept folders may announce a phase; a folded
    // folder must not appear among the events.
    const Node tree = explore_ok(root, 2, 2, progress);
    const auto events = progress.drain();

    std::vector<std::string> phases;
    for (const Phase& p : only<Phase>(events)) {
        EXPECT_EQ(p.id, "storage");
        phases.push_back(p.detail);
    }
    std::vector<std::string> expected{"measuring " + palvo_core::paths::pretty(root)};
    for (const Node& child : tree.children) {
        if (child.is_dir) expected.push_back("measuring " + palvo_core::paths::pretty(child.path));
    }
    EXPECT_EQ(phases, expected);
    // Each level: a tick 0 of its entry count, then one tick per entry.
    const auto ticks = only<Tick>(events);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().done, 0U);
    EXPECT_EQ(ticks.front().total, 8U);
    // Nine is the opening tick of 0 and one for each of the eight entries. The total of 8 singles
    // out the root's level, since src and docs hold two entries each.
    EXPECT_EQ(
        std::count_if(ticks.begin(), ticks.end(), [](const Tick& t) { return t.total == 8U; }), 9);
}

TEST(AnalyzeExplore, UnreadableChildHasNoChildrenAndMarksTheTreeUnreadable) {
    TempHome home;
    const auto root = mixed_tree(home);
    home.file("tree/locked/secret", 50000);
    home.file("tree/locked/inner/more", 50000);
    ::chmod(home.resolve("tree/locked").c_str(), 0);

    // Root may read a folder whatever its mode, so the check runs as an unprivileged user, with
    // the reference computed under the same rights. Codes from 10 up tell the failed checks apart.
    const int code = palvo_testing::run_as_nobody([&] {
        auto node = explore(root, 3, 16, CancelToken(), Progress());
        if (!node) return 10;
        if (!(*node == reference_explore(root, 3, 16))) return 11;
        if (node->readable) return 12;
        for (const Node& child : node->children) {
            if (child.path != root / "locked") continue;
            // The folder counts itself as one and nothing inside it, because neither the file nor
            // the inner folder can be seen. It is complete although it was not listed, as after
            // any failed listing.
            const bool as_expected = !child.readable && child.complete && child.children.empty() &&
                                     child.dirs == 1 && child.files == 0;
            return as_expected ? 0 : 13;
        }
        return 14;
    });
    EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------

TEST(StorageLimits, WideFolderMeasuresTheFirstEntriesByNameAndFoldsTheRest) {
    TempHome home;
    // 600 files: those past the first 512 by name are the largest, so they
    // would be listed if they were measured.
    for (int i = 0; i < 600; ++i) {
        char name[16];
        // The padding to three digits makes order by name equal to order by number, so the first
        // 512 names are exactly the files 0 to 511.
        std::snprintf(name, sizeof name, "wide/e%03d", i);
        home.file(name, i >= 512 ? 40960 : 4096 * (1 + i % 3));
    }
    const auto root = home.resolve("wide");
    const Node node = explore_ok(root, 1, 16);

    ASSERT_EQ(node.children.size(), 16U);
    std::uint64_t measured = 0;
    // Adds up the measured files on their own. Less the listed ones, this must give folded_size,
    // with the 88 larger files past the cap left out.
    for (int i = 0; i < 512; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "e%03d", i);
        measured += palvo_core::fs::measure(root / name, ItemKind::File).allocated;
    }
    std::uint64_t listed = 0;
    for (std::size_t k = 0; k < node.children.size(); ++k) {
        char name[8];
        // Files whose number leaves 2 when divided by 3 have 12288 bytes, the largest size among
        // those measured. Ties go by name, so the 16 places go to e002, e005 and so on up to e047.
        std::snprintf(name, sizeof name, "e%03zu", 2 + 3 * k);  // the 3-block files, in name order
        EXPECT_EQ(node.children[k].path, root / name);
        listed += node.children[k].allocated;
    }
    EXPECT_EQ(node.folded, 584U);
    EXPECT_EQ(node.folded_size, measured - listed);
    EXPECT_FALSE(node.complete);
    // The root itself still counts everything.
    EXPECT_EQ(node.files, 600U);
    EXPECT_EQ(node, reference_explore(root, 1, 16));
}

TEST(StorageLimits, TopDecidesListedFoldedAndComplete) {
    TempHome home;
    for (int i = 0; i < 10; ++i) home.file("ten/f" + std::to_string(i), 4096 * (i + 1));
    const auto root = home.resolve("ten");
    struct Case {
        std::uint32_t top;
        std::size_t listed;
        std::uint64_t folded;
        bool complete;
    };
    // Top 10 is the edge: it equals the number of entries, so nothing is folded and the folder is
    // complete. Top 0 has to give the same figures as top 1.
    for (const Case& c : {Case{16, 10, 0, true}, Case{10, 10, 0, true}, Case{3, 3, 7, false},
                          Case{1, 1, 9, false}, Case{0, 1, 9, false}}) {
        SCOPED_TRACE("top " + std::to_string(c.top));
        const Node node = explore_ok(root, 1, c.top);
        EXPECT_EQ(node.children.size(), c.listed);
        EXPECT_EQ(node.folded, c.folded);
        EXPECT_EQ(node.complete, c.complete);
        // A single place has to go to the largest file, f9 with 40960 bytes, and not to the first
        // by name.
        if (c.top == 0) {
            EXPECT_EQ(node.children.front().path, root / "f9");
        }
    }
}

// ---------------------------------------------------------------------------

TEST(AnalyzeCancel, CancelledBeforeTheWalkFails) {
    TempHome home;
    const auto root = mixed_tree(home);
    CancelToken cancel;
    cancel.cancel();
    auto node = explore(root, 2, 16, cancel, Progress());
    ASSERT_FALSE(node.has_value());
    EXPECT_EQ(node.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(node.error().message(), "operation cancelled");

    // Only the path is set. With the token already cancelled, expand has to report the
    // cancellation and not success with an empty list.
    Node start;
    start.path = root;
    auto expanded = expand(start, 1, 16, cancel, Progress());
    ASSERT_FALSE(expanded.has_value());
    EXPECT_EQ(expanded.error().kind(), ErrorKind::Cancelled);

    auto files = largest_files(root, 10, 1, cancel, Progress());
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().kind(), ErrorKind::Cancelled);
}

TEST(AnalyzeCancel, CancelledWhileMeasuringFailsInsteadOfAnsweringZeros) {
    TempHome home;
    // Enough entries that the walk is still running when its first tick arrives.
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 60; ++j)
            home.file("big/d" + std::to_string(i) + "/f" + std::to_string(j), 10);
    }
    const auto root = home.resolve("big");
    // Taken before the walk starts, this is the measure of a whole result: 16 folders of 60 files,
    // 960 in all.
    const SizeInfo whole = palvo_core::fs::measure(root, ItemKind::Path);

    CancelToken cancel;
    Progress progress;
    // explore blocks, so it needs a thread of its own while this one waits for events. The thread
    // uses the token and the progress by reference, and get() below ends it before they go away.
    auto running =
        std::async(std::launch::async, [&] { return explore(root, 3, 16, cancel, progress); });
    while (true) {
        auto event = progress.recv(std::chrono::milliseconds(2000));
        // The wait ends at the first tick, which shows that measuring is under way. It also ends
        // when no event comes within two seconds, so the test cannot hang on a silent walk.
        if (!event || std::holds_alternative<Tick>(*event)) break;
    }
    cancel.cancel();
    auto node = running.get();
    // The cancellation may only land after the walk ended; then the tree is
    // whole. A tree of zeros is never an answer.
    if (node) {
        EXPECT_EQ(node->files, whole.files);
        EXPECT_EQ(node->allocated, whole.allocated);
        for (const Node& child : node->children) EXPECT_EQ(child.files, 60U) << child.path;
    } else {
        EXPECT_EQ(node.error().kind(), ErrorKind::Cancelled);
    }
}

// ---------------------------------------------------------------------------

TEST(AnalyzeMountpoints, OnlyTheFixedPathsExactly) {
    for (const char* p : {"/dev", "/sys", "/run", "/mnt", "/proc", "/snap", "/media", "/Volumes",
                          "/System/Volumes/Data", "/System/Volumes/XART", "/System/Volumes/Update",
                          "/System/Volumes/Preboot", "/System/Volumes/iSCPrecovery"}) {
        EXPECT_TRUE(is_mountpoint(p)) << p;
    }
    // Near misses, each off in one way: a trailing slash, other case, a folder below a mount
    // point, a relative path, a longer prefix, a mere parent, the empty path and the root.
    for (const char* p :
         {"/dev/", "/volumes", "/Volumes/Disk", "dev", "/home/dev", "/System/Volumes", "", "/"}) {
        EXPECT_FALSE(is_mountpoint(p)) << p;
    }
}

// ---------------------------------------------------------------------------

TEST(AnalyzeLargestFiles, LargestFirstWithinLimitSkippingSmallFilesAndLinks) {
    TempHome home;
    // The number modulo 4 picks the folder, so the largest files are spread out: f20 lies in d0
    // and f19 in d3. The ranking has to hold across folders, not just within one.
    for (int i = 1; i <= 20; ++i)
        home.file("big/d" + std::to_string(i % 4) + "/f" + std::to_string(i), 4096 * i);
    home.file("big/small", 100);
    home.link("big/link-to-largest", home.resolve("big/d0/f20"));
    const auto root = home.resolve("big");

    // More than eight times the limit, so the list is pruned on the way.
    const auto top2 = largest_ok(root, 2, 1000);
    EXPECT_EQ(paths_of(top2), (std::vector<stdfs::path>{root / "d0/f20", root / "d3/f19"}));
    EXPECT_EQ(top2[0].logical, 4096U * 20);
    EXPECT_GE(top2[0].allocated, top2[1].allocated);

    const auto all = largest_ok(root, 200, 1000);
    EXPECT_EQ(all.size(), 20U);
    // The comparison is strict, so neighbours of equal allocated size still count as sorted.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const FileEntry& a, const FileEntry& b) {
        return a.allocated > b.allocated;
    }));
}

TEST(AnalyzeLargestFiles, ReadsFoldersDownToLevelTwelveOnly) {
    TempHome home;
    stdfs::path rel = "deep";
    // The file f<level> lies in the folder of that same level, so the names found tell directly
    // which folders were read. Two levels lie beyond the last one allowed.
    for (int level = 0; level <= 14; ++level) {
        home.file(rel / ("f" + std::to_string(level)), 2000);
        rel /= "l" + std::to_string(level + 1);
    }
    const auto files = largest_ok(home.resolve("deep"), 200, 1000);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.path.filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    // A folder at level 11 may still be descended from, so level 12 is read but its subfolders are
    // not; f12 is the last file found.
    for (int level = 0; level <= 12; ++level) expected.push_back("f" + std::to_string(level));
    // Sorted as text like the names found, where f10 comes before f2; in the order of the loop the
    // two lists would not match.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(AnalyzeLargestFiles, BudgetStopsTheWalkWithOneWarning) {
    TempHome home;
    home.file("b/top", 5000);
    home.file("b/x/inner", 5000);
    home.file("b/y/inner", 5000);
    Progress progress;
    // A budget of one folder is spent on the root, so its own file is found and both subfolders
    // stay unread. What was found up to the stop is still returned as a success.
    const auto files = largest_ok(home.resolve("b"), 10, 1000, progress, 1);
    EXPECT_EQ(paths_of(files), std::vector<stdfs::path>{home.resolve("b/top")});
    EXPECT_EQ(warnings(progress.drain()),
              std::vector<std::string>{
                  "stopped after 1 folder — search fewer or smaller folders to see the rest"});

    Progress unlimited;
    EXPECT_EQ(largest_ok(home.resolve("b"), 10, 1000, unlimited).size(), 3U);
    EXPECT_TRUE(warnings(unlimited.drain()).empty());
}

TEST(AnalyzeLargestFiles, MissingOrFileRootGivesAnEmptyListAfterItsPhase) {
    TempHome home;
    const auto file = home.file("lone", 5000);
    for (const stdfs::path& root : {home.resolve("missing"), file}) {
        // A new Progress for each root, so that the single phase counted below belongs to this
        // call alone. The phase has to come even when there is nothing to walk.
        Progress progress;
        EXPECT_TRUE(largest_ok(root, 10, 1000, progress).empty()) << root;
        const auto phases = only<Phase>(progress.drain());
        ASSERT_EQ(phases.size(), 1U);
        EXPECT_EQ(phases[0].id, "files");
        EXPECT_EQ(phases[0].detail, "collecting the largest files");
    }
}

TEST(AnalyzeLargestFiles, ModificationTimeInMillisecondsOrNullBeforeTheEpoch) {
    TempHome home;
    const auto recent = home.file("t/recent", 5000);
    const auto ancient = home.file("t/ancient", 6000);
    // utimensat takes the access time first and the modification time second. 1700000000 seconds
    // and 250,000,000 nanoseconds make 1700000000250 milliseconds, so dropping the fraction would
    // be noticed.
    const timespec recent_times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
    // One day before the epoch, which an unsigned count of milliseconds cannot express; the entry
    // is still listed, just without a time.
    const timespec ancient_times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, recent.c_str(), recent_times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, ancient.c_str(), ancient_times, AT_SYMLINK_NOFOLLOW), 0);

    const auto files = largest_ok(home.resolve("t"), 10, 1000);
    ASSERT_EQ(files.size(), 2U);
    for (const auto& f : files) {
        // Told apart by path and not by position, because 5000 and 6000 bytes may take up the same
        // number of blocks and then either file can come first.
        if (f.path == recent) {
            EXPECT_EQ(f.modified_ms, 1700000000250U);
        } else {
            EXPECT_EQ(f.path, ancient);
            EXPECT_EQ(f.modified_ms, std::nullopt);
        }
    }
}

// ---------------------------------------------------------------------------

TEST(AnalyzeJson, NodeAndFileEntryKeepTheirKeysInOrder) {
    Node leaf{.path = "/x/b",
              .logical = 1,
              .allocated = 512,
              .files = 1,
              .dirs = 0,
              .is_dir = false,
              .readable = true,
              .children = {},
              .folded = 0,
              .folded_size = 0,
              .complete = true};
    Node root{.path = "/x",
              .logical = 1,
              .allocated = 512,
              .files = 1,
              .dirs = 1,
              .is_dir = true,
              .readable = false,
              .children = {leaf},
              .folded = 2,
              .folded_size = 4096,
              .complete = false};
    // Compared as text, since the order of the keys is part of the format. The nested child shows
    // that the same keys are written at every level, with an empty array when there are no
    // children.
    EXPECT_EQ(
        nlohmann::ordered_json(root).dump(),
        R"({"path":"/x","path_key":"/x","logical":1,"allocated":512,"files":1,"dirs":1,"is_dir":true,)"
        R"("readable":false,"children":[{"path":"/x/b","path_key":"/x/b","logical":1,"allocated":512,)"
        R"("files":1,"dirs":0,"is_dir":false,"readable":true,"children":[],"folded":0,"folded_size":0,)"
        R"("complete":true}],"folded":2,"folded_size":4096,"complete":false})");

    const FileEntry with_time{"/x/big", 2000000, 2002944, 1700000000250};
    // The byte FF is not valid UTF-8. The display path gets the replacement character EF BF BD and
    // loses the byte, while path_key keeps it as %FF. A missing time is written as null and its
    // key is not left out.
    const FileEntry without{"/x/\xff", 5, 4096, std::nullopt};
    EXPECT_EQ(nlohmann::ordered_json(with_time).dump(),
              R"({"path":"/x/big","path_key":"/x/big","logical":2000000,"allocated":2002944,)"
              R"("modified_ms":1700000000250})");
    EXPECT_EQ(nlohmann::ordered_json(without).dump(),
              "{\"path\":\"/x/\xEF\xBF\xBD\",\"path_key\":\"/x/%FF\",\"logical\":5,"
              "\"allocated\":4096,\"modified_ms\":null}");
}

}  // namespace
}  // namespace palvo_engine::analyze
