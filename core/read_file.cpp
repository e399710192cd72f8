// The one whole-file reader: regular files only, without blocking, capped.
#include "core/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace palvo_core::read_file {

namespace {

using error::IoError;

// Opens a path once and reads it into a string, checking type and size on the open descriptor so
// that the answers hold for the file actually read. The size is checked again while reading, since
// the file may grow. Refusals without an errno carry one of these texts, and the predicates below
// recognise them by the same constants.
constexpr std::string_view kRefusedLink = "a symbolic link, which is not followed here";
constexpr std::string_view kNotRegular = "not a regular file";

bool is_custom(const PalvoError& error, std::string_view text) {
    return error.kind() == error::ErrorKind::Io && error.io_error().errnum() == 0 &&
           error.io_error().text() == text;
}

// Closes the descriptor on every exit.
class Closer {
  public:
    explicit Closer(int fd) : fd_(fd) {}
    // A copy would close the same descriptor twice.
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() { ::close(fd_); }

  private:
    int fd_;
};

}  // namespace

bool is_too_large(const PalvoError& error) {
    return error.kind() == error::ErrorKind::Io && error.io_error().errnum() == EFBIG;
}

bool is_refused_link(const PalvoError& error) { return is_custom(error, kRefusedLink); }

bool is_not_regular(const PalvoError& error) { return is_custom(error, kNotRegular); }

Result<std::string> read_regular(const std::filesystem::path& file, std::size_t max_bytes,
                                 LinkPolicy links) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check then
    // refuses it. O_NOCTTY stops a terminal from becoming the controlling one.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == LinkPolicy::NoFollow) flags |= O_NOFOLLOW;
    const int fd = ::open(file.c_str(), flags);
    if (fd < 0) {
        const int err = errno;
        // ELOOP can also come from links in the parent folders, so lstat confirms that the last
        // component is itself a link. The errno is saved first because lstat may overwrite it.
        if (err == ELOOP && links == LinkPolicy::NoFollow) {
            struct stat st {};
            if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return fail(PalvoError::io(file, IoError::custom(std::string(kRefusedLink))));
        }
        return fail(PalvoError::io_errno(file, err));
    }
    const Closer closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(PalvoError::io_errno(file, errno));
    if (!S_ISREG(st.st_mode))
        return fail(PalvoError::io(file, IoError::custom(std::string(kNotRegular))));
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return fail(PalvoError::io_errno(file, EFBIG));

    std::string out;
    std::array<char, 65536> buffer{};
    for (;;) {
        // One byte past the cap is enough to know the file is too large.
        const std::size_t room = max_bytes - out.size();
        // The check after each append keeps out.size() within the cap, so room cannot wrap, and 1
        // is added only when room is small, so it cannot overflow. With a cap of 10 and 10 bytes
        // read, room is 0 and one byte is requested: end of file succeeds, an eleventh byte fails.
        const std::size_t want = room < buffer.size() ? room + 1 : buffer.size();
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PalvoError::io_errno(file, errno));
        }
        if (n == 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
        if (out.size() > max_bytes) return fail(PalvoError::io_errno(file, EFBIG));
    }
    return out;
}

}  // namespace palvo_core::read_file
