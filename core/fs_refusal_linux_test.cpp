// A cache folder on a volume mounted read-only: its refusal says so, whether
// the system refused the change (root) or the folder was found not to let the
// item go (an ordinary user). The mount lives in a mount namespace of its own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/fs_refusal.hpp"
#include "core/paths.hpp"
#include "testing/fixture.hpp"
#include "testing/fs_test_support.hpp"
#include "testing/mount_namespace_linux.hpp"

namespace palvo_core::fs {
namespace {

using namespace test_support;

TEST(ReadOnlyVolume, ItsRefusalNamesTheVolumeNotTheRights) {
    TempHome th;
    const path anchor = th.dir("Library/Caches");
    const path cache = th.dir("Library/Caches/app");
    th.file("Library/Caches/app/blob.bin", 10);
    give_to_nobody(cache);
    const SafetyPolicy policy = SafetyPolicy::user_only();
    // The folder holding the cache is bound read-only, so the cache lies on
    // that volume without being its mount point.
    const auto read_only = [&] {
        return ::mount(anchor.c_str(), anchor.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, anchor.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0;
    };
    const int code = palvo_testing::in_mount_namespace(read_only, [&] {
        int bad = 0;
        for (const std::uint32_t uid : {0U, static_cast<std::uint32_t>(kNobody)}) {
            const auto said = [&] {
                TrashRoots roots = home_trash_only(th);
                roots.uid = uid;
                auto removed = remove_item_with(item_at(cache, ItemKind::Contents, {anchor}),
                                                DeleteMode::Permanent, policy, roots);
                if (removed && !removed->failure) return 1;
                const PalvoError& e = removed ? *removed->failure : removed.error();
                if (e.denial() != error::Denial::ReadOnlyVolume || e.path() != cache) return 2;
                if (e.coded() != message::make("denied-read-only-volume", "~/Library/Caches/app"))
                    return 3;
                return e.message().find("Full Disk Access") == std::string::npos ? 0 : 4;
            };
            const int got = uid == 0 ? said() : run_as_nobody(said);
            if (got != 0) {
                ADD_FAILURE() << "uid " << uid << ": " << got;
                ++bad;
            }
        }
        struct stat st {};
        return ::stat((cache / "blob.bin").c_str(), &st) == 0 ? bad : bad + 1;
    });
    if (code == -1) GTEST_SKIP() << "mounts are not allowed here";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace palvo_core::fs
