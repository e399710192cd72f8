// The walks' boundary against mounts made while a walk runs: a fixed point
// inside the walk (the status read of a folder it enters) binds a folder
// outside over folders and a file the walk has yet to reach, with statx
// answering and refused as a sandbox (EPERM) or an older kernel (ENOSYS)
// refuses it. The mounts live in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/fs_native.hpp"
#include "core/paths.hpp"
#include "testing/fixture.hpp"
#include "testing/fs_test_support.hpp"
#include "testing/mount_namespace_linux.hpp"
#include "testing/refuse_call_linux.hpp"

namespace palvo_core::fs {
namespace {

using namespace test_support;

// The mounts the hook makes once: when a walk reads a status inside the
// folder `at` (device and inode), provided `unless` is gone by then (so that
// it fires in a removal's own walk, not in the measuring before it).
struct LateMounts {
    dev_t dev = 0;
    ino_t ino = 0;
    path unless;
    std::vector<std::pair<path, path>> binds;  // from, over
    bool made = false;
    bool failed = false;
};

LateMounts* late = nullptr;

void mount_when_reached(int dirfd, const char*) {
    if (late == nullptr || late->made) return;
    struct stat st {};
    if (::fstat(dirfd, &st) != 0 || st.st_dev != late->dev || st.st_ino != late->ino) return;
    if (!late->unless.empty() && entry_exists(late->unless)) return;
    late->made = true;
    for (const auto& [from, over] : late->binds) {
        if (::mount(from.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0)
            late->failed = true;
    }
}

// Every entry a visiting walk tells, and every mount point it leaves out.
struct Told : TreeVisitor {
    std::vector<path> entries;
    std::set<path> left;
    bool entry(const path& folder, std::size_t, const std::string& name,
               const ShownEntry&) override {
        entries.push_back(folder / name);
        return true;
    }
    void left_out(const path& where) override { left.insert(where); }
    bool entering(const path&) override { return true; }
};

enum class Walk { Measure, List, Remove };

TEST(MountMadeDuringAWalk, IsNeitherEnteredCountedNorRemoved) {
    struct Statx {
        const char* name;
        int refused;  // 0: statx answers
    };
    const Statx ways[] = {{"statx answers", 0}, {"EPERM", EPERM}, {"ENOSYS", ENOSYS}};
    const std::pair<const char*, Walk> walks[] = {
        {"measuring", Walk::Measure}, {"listing", Walk::List}, {"removal", Walk::Remove}};
    for (const Statx& way : ways) {
        for (const auto& [walk_name, walk] : walks) {
            SCOPED_TRACE(std::string(way.name) + ", " + walk_name);
            TempHome th;
            const path anchor = th.dir("Library/Caches");
            const path item = th.dir("Library/Caches/app");
            const path sentinel = th.file("Library/Caches/app/first.bin", 100);
            th.file("Library/Caches/app/d0/own.bin", 100);
            th.file("Library/Caches/app/d1/own.bin", 100);
            const path t = th.dir("Library/Caches/app/t");
            th.file("Library/Caches/app/t/own.bin", 100);
            const path keep = th.dir("outside/keep");
            th.file("outside/keep/thesis.txt", 7000);
            const path precious = th.file("outside/precious.bin", 50000);
            std::set<path> mount_points;
            LateMounts mounts;
            for (int i = 0; i < 6; ++i) {
                const path over =
                    th.file(t / ("m" + std::to_string(i)) / "own.bin", 10).parent_path();
                mounts.binds.emplace_back(keep, over);
                mount_points.insert(over);
            }
            const path covered = th.file(t / "covered.log", 10);
            mounts.binds.emplace_back(precious, covered);
            mount_points.insert(covered);
            struct stat st {};
            ASSERT_EQ(::stat(t.c_str(), &st), 0);
            mounts.dev = st.st_dev;
            mounts.ino = st.st_ino;
            if (walk == Walk::Remove) mounts.unless = sentinel;

            const int code = palvo_testing::in_mount_namespace(
                [&] {
                    return way.refused == 0 || palvo_testing::refuse_call(SYS_statx, way.refused);
                },
                [&] {
                    int bad = 0;
                    late = &mounts;
                    native::set_status_hook(mount_when_reached);
                    if (walk == Walk::Measure) {
                        const SizeInfo size = measure(item, ItemKind::Path);
                        if (size.logical != 400 || size.mounts != 7) bad |= 1;
                    } else if (walk == Walk::List) {
                        Told told;
                        if (!visit_tree(item, folder::Follow::NoLinks, told, CancelToken{}))
                            bad |= 1;
                        if (told.left != mount_points) bad |= 2;
                        for (const path& p : told.entries) {
                            if (p.filename() == "thesis.txt") bad |= 4;
                        }
                        if (std::find(told.entries.begin(), told.entries.end(), t / "own.bin") ==
                            told.entries.end())
                            bad |= 8;
                    } else {
                        auto removed = remove_item_with(
                            item_at(item, ItemKind::Path, {anchor}), DeleteMode::Permanent,
                            SafetyPolicy::user_only(), home_trash_only(th));
                        // Its own files go; the mounts stop it, as a failure of the item.
                        if (!removed || !removed->failure ||
                            removed->failure->refusal() != message::make("mounted-volume"))
                            bad |= 1;
                        if (entry_exists(t / "own.bin") || entry_exists(item / "d0")) bad |= 2;
                        for (const path& p : mount_points) {
                            if (!entry_exists(p)) bad |= 4;
                        }
                    }
                    native::set_status_hook(nullptr);
                    if (!mounts.made || mounts.failed) bad |= 64;
                    return bad;
                });
            if (code < 0) GTEST_SKIP() << "no mount namespace, bind mount or filter here";
            EXPECT_EQ(code, 0);
            EXPECT_EQ(read_all(keep / "thesis.txt").size(), 7000U);
            EXPECT_EQ(length_of(precious), 50000U);
        }
    }
}

}  // namespace
}  // namespace palvo_core::fs
