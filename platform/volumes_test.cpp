// The display list of volumes from recorded mount tables, the raw mount
// points, and the system's own mount table and figures.
#include "platform/volumes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/macos.hpp"
#include "testing/fixture.hpp"

namespace palvo_platform::volumes {
namespace {

namespace fs = std::filesystem;

// Figures by mount point; a mount point not in the map has none. Records
// every mount point asked.
struct Figures {
    // Runs the volume code on hand-written mount tables with made-up capacities, and in the last
    // test on the real system. Figures supplies the capacities and logs each question, cap makes
    // figures that differ by number, and Shown holds the fields to compare. A table goes through
    // volumes_from_mounts and shown, and the outcome is compared as a whole list, so order counts
    // too. The MacOs tests feed such tables in through Seams to check the error and the raw paths.
    std::map<std::string, Capacity> by_mount;
    std::vector<std::string> asked;

    CapacityOf fn() {
        // The closure holds a pointer to this object, so the Figures must stay alive and in place
        // while the function is used.
        return [this](const std::string& mount) -> std::optional<Capacity> {
            asked.push_back(mount);
            auto it = by_mount.find(mount);
            if (it == by_mount.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Sizes are left out, so a test that cares about total and free checks them on the volume itself.
struct Shown {
    std::string name;
    std::string mount_point;
    bool is_root;
    bool is_removable;
    std::string filesystem;
    friend bool operator==(const Shown&, const Shown&) = default;
};

// GoogleTest picks up this operator and prints readable fields when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << s.name << ", " << s.mount_point << ", root=" << s.is_root
              << ", removable=" << s.is_removable << ", " << s.filesystem << "}";
}

std::vector<Shown> shown(const std::vector<palvo_core::Volume>& volumes) {
    std::vector<Shown> out;
    for (const auto& v : volumes) {
        out.push_back({v.name, v.mount_point.string(), v.is_root, v.is_removable, v.filesystem});
    }
    return out;
}

// Different n give different figures, so volumes count as separate storage unless a test reuses a
// number: cap(7) is 7000 bytes in total with 700 free.
Capacity cap(std::uint64_t n) { return {n * 1000, n * 100}; }

TEST(VolumesFromMounts, RecordedMacTable) {
    const std::vector<MountEntry> table = {
        {"/", "/dev/disk3s1s1", "apfs"},
        {"/dev", "devfs", "devfs"},
        {"/System/Volumes/VM", "/dev/disk3s6", "apfs"},
        {"/System/Volumes/Preboot", "/dev/disk3s2", "apfs"},
        {"/System/Volumes/Update", "/dev/disk3s4", "apfs"},
        {"/System/Volumes/xarts", "/dev/disk1s2", "apfs"},
        {"/System/Volumes/iSCPreboot", "/dev/disk1s1", "apfs"},
        {"/System/Volumes/Hardware", "/dev/disk1s3", "apfs"},
        {"/System/Volumes/Data", "/dev/disk3s5", "apfs"},
        {"/System/Volumes/Data/home", "map auto_home", "autofs"},
        {"/Volumes/Backup", "/dev/disk4s2", "apfs"},
        {"/Volumes/NO NAME", "/dev/disk6s1", "MSDOS"},
        {"/Volumes/Photos 2023", "/dev/disk5s1", "exfat"},
    };
    Figures figures;
    // The right side is evaluated before operator[] inserts the key, so the size is still the old
    // one: "/" gets cap(1), "/dev" gets cap(2), and so on. No two entries share figures, so
    // nothing in this table is dropped as a duplicate.
    for (const auto& e : table) figures.by_mount[e.mount_point] = cap(figures.by_mount.size() + 1);

    auto volumes = volumes_from_mounts(table, figures.fn());
    // "NO NAME" is absent because its type is compared in lower case, "MSDOS" as "msdos". Data is
    // absent because "/" is already listed when its turn comes.
    const std::vector<Shown> expected = {
        {"Macintosh HD", "/", true, false, "apfs"},
        {"Backup", "/Volumes/Backup", false, true, "apfs"},
        {"Photos 2023", "/Volumes/Photos 2023", false, true, "exfat"},
    };
    EXPECT_EQ(shown(volumes), expected);
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].total.value, cap(1).total);
    EXPECT_EQ(volumes[0].free.value, cap(1).free);
    // Pseudo file systems and the system's own volumes are never asked for figures.
    std::sort(figures.asked.begin(), figures.asked.end());
    EXPECT_EQ(figures.asked,
              (std::vector<std::string>{"/", "/Volumes/Backup", "/Volumes/Photos 2023"}));
}

TEST(VolumesFromMounts, DataVolumeStandsInOnlyWhenNothingComesBeforeIt) {
    struct Case {
        const char* name;
        std::vector<MountEntry> table;
        // Mount points whose figures are taken away again, so the lookup answers none for them.
        std::vector<std::string> without_figures;
        std::vector<Shown> expected;
    };
    const MountEntry data{"/System/Volumes/Data", "/dev/disk3s5", "apfs"};
    const MountEntry vm{"/System/Volumes/VM", "/dev/disk3s6", "apfs"};
    const MountEntry root{"/", "/dev/disk3s1s1", "apfs"};
    const MountEntry backup{"/Volumes/Backup", "/dev/disk4s2", "apfs"};
    // "/Library" sorts before "/System", so this volume is already listed when Data is reached.
    const MountEntry simulator{"/Library/Developer/CoreSimulator/Volumes/iOS_21A328",
                               "/dev/disk7s1", "apfs"};
    const Shown data_shown{"Data", "/System/Volumes/Data", false, false, "apfs"};
    const Shown backup_shown{"Backup", "/Volumes/Backup", false, true, "apfs"};
    // In the first case Data sorts ahead of Backup and finds the list empty, while VM is dropped
    // regardless. In the second the root passes the filters but has no figures, so the list is
    // still empty at Data. In the third the table has Data first, and the sort puts "/" back in
    // front.
    const std::vector<Case> cases = {
        {"no root in the table", {backup, vm, data}, {}, {data_shown, backup_shown}},
        {"root without figures", {root, data, vm}, {"/"}, {data_shown}},
        {"root listed first", {data, root}, {}, {{"Macintosh HD", "/", true, false, "apfs"}}},
        {"another volume sorts first",
         {data, simulator},
         {},
         {{"iOS_21A328", simulator.mount_point, false, false, "apfs"}}},
    };
    for (const auto& c : cases) {
        Figures figures;
        for (const auto& e : c.table)
            figures.by_mount[e.mount_point] = cap(figures.by_mount.size() + 1);
        // Done after the fill, so the remaining mounts keep their distinct figures.
        for (const auto& m : c.without_figures) figures.by_mount.erase(m);
        EXPECT_EQ(shown(volumes_from_mounts(c.table, figures.fn())), c.expected) << c.name;
    }
}

TEST(VolumesFromMounts, NamesAndRemovableMarks) {
    struct Case {
        MountEntry entry;
        Shown expected;
    };
    // A trailing slash stays in the mount point but not in the name. "/Volumesque/x" shows that
    // the prefix test includes the slash after "/Volumes". The stick is removable through
    // "/media/" inside its device, the card through its "/dev/mmcblk" prefix. "ExT4" comes back in
    // its own spelling, since the lower-case form serves the type test alone.
    const std::vector<Case> cases = {
        {{"/Volumes/Backup/", "/dev/disk4s2", "apfs"},
         {"Backup", "/Volumes/Backup/", false, true, "apfs"}},
        {{"/Volumesque/x", "/dev/disk4s2", "apfs"}, {"x", "/Volumesque/x", false, false, "apfs"}},
        {{"/mnt/stick", "/run/media/ann/STICK", "ext4"},
         {"stick", "/mnt/stick", false, true, "ext4"}},
        {{"/mnt/card", "/dev/mmcblk0p1", "ext4"}, {"card", "/mnt/card", false, true, "ext4"}},
        {{"/mnt/disk", "/dev/sda1", "ExT4"}, {"disk", "/mnt/disk", false, false, "ExT4"}},
        {{"/mnt/..", "/dev/sda2", "ext4"}, {"/mnt/..", "/mnt/..", false, false, "ext4"}},
    };
    for (const auto& c : cases) {
        Figures figures;
        figures.by_mount[c.entry.mount_point] = cap(1);
        // One entry per table, so the shared cap(1) cannot make the cases hide one another.
        EXPECT_EQ(shown(volumes_from_mounts({c.entry}, figures.fn())),
                  std::vector<Shown>{c.expected});
    }
}

TEST(VolumesFromMounts, SameFiguresListedOnceInSortedOrder) {
    const std::vector<MountEntry> table = {
        {"/Volumes/Zeta", "/dev/disk5s1", "apfs"},
        {"/Volumes/Alpha", "/dev/disk4s1", "apfs"},
        {"/Volumes/Beta", "/dev/disk6s1", "apfs"},
        {"/", "/dev/disk3s1s1", "apfs"},
    };
    Figures figures;
    // The sorted order is "/", Alpha, Beta, Zeta. Beta repeats the cap(8) of "/" and Zeta the
    // cap(7) of Alpha, so both are left out, although Zeta comes first in the table.
    figures.by_mount = {{"/Volumes/Zeta", cap(7)},
                        {"/Volumes/Alpha", cap(7)},
                        {"/Volumes/Beta", cap(8)},
                        {"/", cap(8)}};
    auto volumes = volumes_from_mounts(table, figures.fn());
    std::vector<std::string> mounts;
    for (const auto& v : volumes) mounts.push_back(v.mount_point.string());
    EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/Volumes/Alpha"}));
}

TEST(MacOsVolumes, OnlyPseudoFileSystemsIsAnError) {
    // Each type here is in the skip list, including the overlay root and "NFS" once lowered, so no
    // record is left to display.
    const std::vector<RawMount> linux_pseudo = {
        {"/proc", "proc", "proc"},
        {"/sys", "sysfs", "sysfs"},
        {"/dev", "devtmpfs", "devtmpfs"},
        {"/dev/shm", "tmpfs", "tmpfs"},
        {"/sys/fs/cgroup", "cgroup2", "cgroup2"},
        {"/", "overlay", "overlay"},
        {"/Volumes/share", "//nas/share", "NFS"},
    };
    palvo_testing::FakeRunner runner;
    // A table with nothing to show and an empty table must end in the same error.
    for (const auto& table : {linux_pseudo, std::vector<RawMount>{}}) {
        macos::MacOs mac(macos::Seams{.runner = &runner,
                                      .mount_table = [table] { return table; },
                                      .capacity =
                                          [](const std::string&) {
                                              // Answers for any mount point, so missing figures
                                              // cannot be what empties the list.
                                              return Capacity{10, 5};
                                          }});
        auto volumes = mac.volumes();
        ASSERT_FALSE(volumes);
        EXPECT_EQ(volumes.error().kind(), palvo_core::error::ErrorKind::Other);
        EXPECT_EQ(volumes.error().text(), "could not read the mount table");
    }
}

TEST(MacOsVolumes, MountPointsAreEveryRawRecord) {
    // Seven records: one without a mount point, which is dropped, and one repeated, which
    // mount_points must keep.
    const std::vector<RawMount> table = {
        {"/", "/dev/disk3s1s1", "apfs"},
        {"/dev", "devfs", "devfs"},
        {"/System/Volumes/Data", "/dev/disk3s5", "apfs"},
        {"", "ghost", "apfs"},
        {"/Volumes/Caf\xe9", "/dev/disk4s1", "apfs"},  // Latin-1 bytes, not UTF-8
        {"/Volumes/Twin", "/dev/disk5s1", "apfs"},
        {"/Volumes/Twin", "/dev/disk5s1", "apfs"},
    };
    palvo_testing::FakeRunner runner;
    macos::MacOs mac(macos::Seams{.runner = &runner,
                                  .mount_table = [table] { return table; },
                                  .capacity =
                                      [](const std::string&) {
                                          // The same figures for every mount, so after "/" the
                                          // rest count as storage already listed.
                                          return Capacity{10, 5};
                                      }});
    const std::vector<fs::path> expected = {
        "/", "/dev", "/System/Volumes/Data", "/Volumes/Caf\xe9", "/Volumes/Twin", "/Volumes/Twin"};
    EXPECT_EQ(mac.mount_points(), expected);
    // The display list shows the same table with one volume per storage, as text.
    auto volumes = mac.volumes();
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 1u);
    EXPECT_EQ(volumes->at(0).mount_point, "/");

    auto entries = mount_entries(table);
    // Seven records less the empty one. The lone byte 0xE9 becomes U+FFFD, the three bytes EF BF
    // BD, while the path list above kept it as it was.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[3], (MountEntry{"/Volumes/Caf\xEF\xBF\xBD", "/dev/disk4s1", "apfs"}));
}

TEST(CBufferToString, StopsAtTheFirstNul) {
    const char with_nul[] = {'a', 'p', 'f', 's', '\0', 'x', 'y', '\0'};
    // A brace list adds no terminator, so this array really has no NUL and must be taken whole.
    const char without_nul[] = {'d', 'e', 'v', 'f', 's'};
    const char invalid[] = {'/', 'V', '\xff', '\0'};
    EXPECT_EQ(c_buffer_to_string(with_nul), "apfs");
    EXPECT_EQ(c_buffer_to_string(without_nul), "devfs");
    EXPECT_EQ(c_buffer_to_string(invalid), "/V\xEF\xBF\xBD");
    // With no bytes to search, the length found is 0.
    EXPECT_EQ(c_buffer_to_string(std::span<const char>{}), "");
}

TEST(SystemMountTable, HoldsTheRootAndItsFigures) {
    auto table = read_mount_table();
    // Other mounts differ between machines, so only the root is required.
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [](const RawMount& m) {
        return m.mount_point == "/" && !m.fs_type.empty();
    }));
    auto root = statvfs_for("/");
    ASSERT_TRUE(root);
    EXPECT_GT(root->total, 0u);
    EXPECT_LE(root->free, root->total);
    EXPECT_FALSE(statvfs_for("/no/such/mount/point"));
    // The length 5 is needed: without it the string would stop at the NUL and be plain "/", which
    // has figures.
    EXPECT_FALSE(statvfs_for(std::string("/\0tmp", 5)));
    EXPECT_FALSE(statvfs_for("/proc")) << "a file system without blocks has no figures";

    // A MacOs built without seams must report the root as well.
    std::vector<fs::path> points = macos::MacOs().mount_points();
    EXPECT_NE(std::find(points.begin(), points.end(), fs::path("/")), points.end());
}

}  // namespace
}  // namespace palvo_platform::volumes
