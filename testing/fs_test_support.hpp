// What the file system tests share: small readers of entries, items and
// Trash folders for a temporary home, and a folder on another volume.
#pragma once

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

namespace palvo_core::fs::test_support {

using model::CleanupItem;
using model::DeleteMode;
using model::ItemKind;
using palvo_testing::run_as_nobody;
using palvo_testing::TempHome;

inline constexpr uid_t kNobody = 65534;

inline std::uint64_t allocated_of(const path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

inline std::uint64_t length_of(const path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_size);
}

inline bool entry_exists(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

inline std::string read_all(const path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void give_to_nobody(const path& root) {
    ASSERT_EQ(::lchown(root.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
}

// Where a removal that moved one entry to the Trash put it; none when it
// moved nothing.
inline std::optional<path> trashed_to(const Removal& removal) {
    EXPECT_LE(removal.trashed.size(), 1U);
    if (removal.trashed.empty()) return std::nullopt;
    return removal.trashed.front().to;
}

inline CleanupItem item_at(const path& p, ItemKind kind, std::vector<path> anchors) {
    CleanupItem item;
    item.path = p;
    item.label = p.filename().string();
    item.kind = kind;
    item.anchors = std::move(anchors);
    return item;
}

// Trash folders for a test: the volume root does not exist, so the home Trash
// inside the temporary home is used.
inline TrashRoots home_trash_only(const TempHome& th) {
    return TrashRoots{th.root() / "no-volume", th.home(), static_cast<std::uint32_t>(::getuid())};
}

// A temporary folder on another file system than the temporary home, for the
// cross-volume move; none when the machine has no such place.
class OtherVolume {
  public:
    explicit OtherVolume(const path& near) {
        std::string pattern = "/dev/shm/palvo-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        struct stat here {
        }, there{};
        if (::stat(near.c_str(), &here) != 0 || ::stat(pattern.c_str(), &there) != 0 ||
            here.st_dev == there.st_dev) {
            ::rmdir(pattern.c_str());
            return;
        }
        ::chmod(pattern.c_str(), 0755);
        root_ = pattern;
    }
    ~OtherVolume() {
        if (root_.empty()) return;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ec)) {
            if (!entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
        }
        std::filesystem::remove_all(root_, ec);
    }
    OtherVolume(const OtherVolume&) = delete;
    OtherVolume& operator=(const OtherVolume&) = delete;

    [[nodiscard]] bool available() const { return !root_.empty(); }
    [[nodiscard]] const path& root() const { return root_; }

  private:
    path root_;
};

}  // namespace palvo_core::fs::test_support
