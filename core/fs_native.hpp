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
    // A folder whose mount is asked by opening it (macOS) that could not be
    // opened: its mount is unsaid for want of access, not for want of an answer.
    bool unopened = false;
};

// How a walk learns whether an entry is a mount point: from the status read
// where the system says (System), or from the older status read and the
// mount table alone, as where the system refuses the newer read (a seam for
// tests and benchmarks).
enum class Probe { System, MountTable };

// The mount table as one walk sees it: read when a status read first needs
// it, and read again when the system signals that the mounts changed, as
// asked each time a folder's own status is judged (a walk entering it), so
// that a mount made while the walk runs is seen before anything below it
// is; shared by the copies of one walk's boundary (also across threads).
// Where the system names every entry's mount it is never read.
class Mounts {
  public:
    explicit Mounts(Probe probe = Probe::System);
    [[nodiscard]] Probe probe() const { return probe_; }

    // Whether the entry `name` of the open folder `dirfd` (`name` empty: the
    // folder itself), of status `st` (read before this call), is a mount
    // point by the table: for the folder itself the table as it is now, for
    // an entry the table as it was when its folder was last judged so. None
    // when the table or the entry's place cannot be read. Blocks on a
    // reading of the table.
    [[nodiscard]] std::optional<bool> is_mount_point(int dirfd, const char* name,
                                                     const struct stat& st) const;

    struct Table;  // per system

  private:
    struct State;
    Probe probe_;
    std::shared_ptr<State> state_;
};

// A test's hook into every status read (entry_status), called with its
// folder and name before anything is read: a fixed point inside a walk at
// which a test changes the mounts. None by default; not for the program.
using StatusHook = void (*)(int dirfd, const char* name);
void set_status_hook(StatusHook hook);

// The status of the entry `name` of the open folder `dirfd` (`name` empty:
// whatever `dirfd` itself is), never following a link: 0, or the errno of
// the failure. Where the system refuses the newer status read for any cause
// but the entry's absence (a sandbox's filter, an old kernel), the older read
// and the mount table of `mounts` (a table of this call's own when none)
// answer instead; where neither says whether the entry is a mount point,
// `mount_root` and `mount` stay empty. Blocks on one status read (on macOS a
// folder is also opened to ask its volume).
[[nodiscard]] int entry_status(int dirfd, const char* name, EntryStatus& out,
                               const Mounts* mounts = nullptr);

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
