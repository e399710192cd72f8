// Temporary-file-and-rename writes with fsync, and whole-file reads.
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/os_rename.hpp"
#include "core/read_file.hpp"

namespace palvo_core::atomic_file {

namespace {

using std::filesystem::path;

// Longest part of the target's name kept in the temporary name, so that the
// temporary name stays within the usual 255-byte limit.
constexpr std::size_t kMaxStem = 200;

// Each thread has its own engine, seeded once, so concurrent writers need no lock. The
// distribution includes its upper bound, hence the size minus one.
std::string random_letters(std::size_t count) {
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(kAlphabet[pick(engine)]);
    return out;
}

// A write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the other
// 6. On failure errno is left as the write set it, for the caller to report.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Flushes the folder so that the rename itself survives a crash; best effort.
void sync_folder(const path& folder) {
    // A bare file name such as "notes.txt" has an empty parent path, which open would refuse, so
    // it stands for the current folder.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

// The content goes to a temporary file first and reaches the target's name as the last step, so a
// reader sees the old file or the whole new one. Errors name the target, not the temporary file.
Result<void> write(const path& target, std::string_view content, Existing existing, Flush flush) {
    const path folder = target.parent_path();
    std::string stem = target.filename().native();
    if (stem.size() > kMaxStem) stem.resize(kMaxStem);

    path temp;
    int fd = -1;
    // O_EXCL makes a name already taken fail with EEXIST, which is the one error that earns
    // another random name. The longest name is 1 + 200 + 5 + 8 = 214 bytes.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / ("." + stem + ".tmp-" + random_letters(8));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return fail(PalvoError::io_errno(target, errno));
    }
    if (fd < 0) return fail(PalvoError::io_errno(target, EEXIST));

    // Usable only while fd is open. The errno passed in is read before close and unlink run, so
    // they cannot overwrite it.
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(PalvoError::io_errno(target, err));
    };

    struct stat old {};
    // The mode is set through the descriptor because the umask would otherwise have cut bits the
    // old file had. Under Keep there is no old file to copy from.
    if (existing == Existing::Replace && ::stat(target.c_str(), &old) == 0 &&
        S_ISREG(old.st_mode)) {
        (void)::fchmod(fd, old.st_mode & 07777);
    }
    if (!write_all(fd, content)) return abandon(errno);
    if (flush == Flush::Sync && ::fsync(fd) != 0) return abandon(errno);
    // A failed close is handled apart from abandon, which would close the descriptor a second
    // time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(PalvoError::io_errno(target, err));
    }

    if (existing == Existing::Replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            return fail(PalvoError::io_errno(target, err));
        }
    } else if (auto moved = os::rename_noreplace(temp, target); !moved) {
        const PalvoError& e = moved.error();
        // PalvoError::io files EACCES and EPERM under another kind than Io, so any other kind is
        // reported here as EACCES.
        const int err = e.kind() == error::ErrorKind::Io ? e.io_error().errnum() : EACCES;
        // A file system without the exclusive rename still offers the
        // exclusive hard link, which is as good for a plain file.
        const bool unsupported = err == EINVAL || err == ENOSYS || err == ENOTSUP;
        // link also fails when the target exists, so Keep still holds. Once it succeeds both names
        // lead to the same file, and removing the temporary one leaves the target.
        if (!unsupported || ::link(temp.c_str(), target.c_str()) != 0) {
            const int final_err = unsupported ? errno : err;
            ::unlink(temp.c_str());
            return fail(PalvoError::io_errno(target, final_err));
        }
        ::unlink(temp.c_str());
    }
    // The folder is flushed after the rename, as the new name is what has to reach the disk.
    if (flush == Flush::Sync) sync_folder(folder);
    return {};
}

Result<std::string> read(const path& file) {
    return read_file::read_regular(file, read_file::kHistoryMax, read_file::LinkPolicy::Follow);
}

}  // namespace palvo_core::atomic_file
