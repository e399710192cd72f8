// The operating-system parts of the file operations, one implementation per
// system (fs_native_linux.cpp, fs_native_macos.cpp); used inside core only
// (the fs_*, folder, ledger and safety files).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace palvo_core::fs::native {

// Opens the folder `p` as the base of *at calls, failing (-1 with errno,
// ELOOP for a link) when any component of `p` is a symbolic link.
[[nodiscard]] int open_dir_no_links(const std::filesystem::path& p);

// True when names on the volume holding `p` (or its nearest existing
// ancestor) differ by letter case; also when the system cannot tell.
[[nodiscard]] bool case_sensitive_volume(const std::filesystem::path& p);

// What the system says of one entry: its status, read without following a
// link, and what it knows of the mount the entry lies on.
struct EntryStatus {
    struct stat status {};
    // Whether the entry is the root of a mount (a volume, or a folder or file
    // bound there again); none when the system does not say.
    std::optional<bool> mount_root{};
    // The mount it lies on as the system names it (Linux: the mount id;
    // macOS: the mount point of a folder's record); none when not named.
    std::optional<std::string> mount{};
};

// The status of the entry `name` of the open folder `dirfd` (`name` empty:
// whatever `dirfd` itself is), never following a link: 0, or the errno of
// the failure. Blocks on one status read (on macOS a folder is also opened
// to ask its volume).
[[nodiscard]] int entry_status(int dirfd, const char* name, EntryStatus& out);

// Reads the entries of one open folder, "." and ".." left out, without taking
// the descriptor over. Its buffer comes from a per-thread pool, so that a walk
// over many folders allocates nothing once it runs. Not shared between threads.
class FolderReader {
  public:
    explicit FolderReader(int fd);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // The next entry: its name (valid until the next call) and its d_type
    // (DT_UNKNOWN when the file system does not tell). False at the end, or
    // after a failure, which error() then gives as an errno value.
    bool next(const char*& name, unsigned char& type);
    [[nodiscard]] int error() const { return error_; }

  private:
    struct State;
    int fd_;
    int error_ = 0;
    State* state_;
};

}  // namespace palvo_core::fs::native
