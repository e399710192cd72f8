// What every operating system's opener shares.
#include "desktop/opener.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "core/fd.hpp"

namespace palvo_desktop_lib::opener {

// Looks items up, picks the message for a failed lookup and writes file addresses, for the system
// openers to share. find_item() gives 0 or an errno value, and unrevealable() chooses its message
// from that number together with the length of the path.
bool holds_nul(const std::filesystem::path& item) {
    return item.native().find('\0') != std::string::npos;
}

int find_item(const std::filesystem::path& item) {
    if (holds_nul(item)) return EINVAL;
    struct stat st {};
    if (::stat(item.c_str(), &st) == 0) return 0;
    // Only an absolute path that is too long as a whole gets the walk below, which starts at "/";
    // any other failure is final.
    if (errno != ENAMETOOLONG || !item.is_absolute()) return errno;
    std::vector<std::string> names;
    for (const auto& part : item.relative_path()) {
        if (!part.empty()) names.push_back(part.native());
    }
    palvo_core::Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return errno;
    for (std::size_t next = 0;;) {
        // The longest stretch of names one call takes, as a path relative to
        // the folder reached so far.
        std::string stretch;
        std::size_t end = next;
        // The 1 is room for a slash. With a PATH_MAX of 4096 a stretch ends at 4095 bytes at most,
        // which leaves one for the closing NUL.
        while (end < names.size() && stretch.size() + 1 + names[end].size() < PATH_MAX) {
            if (!stretch.empty()) stretch.push_back('/');
            stretch += names[end++];
        }
        // No name was taken: either the next one alone does not fit, or the path is "/" itself and
        // has no names.
        if (end == next) return next < names.size() ? ENAMETOOLONG : 0;
        // The last stretch is only looked up, not opened, so the item may be a plain file.
        if (end == names.size()) {
            return ::fstatat(folder.get(), stretch.c_str(), &st, 0) == 0 ? 0 : errno;
        }
        palvo_core::Fd below(
            ::openat(folder.get(), stretch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!below.valid()) return errno;
        folder = std::move(below);
        next = end;
    }
}

palvo_core::Message unrevealable(int errnum, const std::filesystem::path& item,
                                 const std::string& shown) {
    using palvo_core::message::make;
    // The errno is judged before the length, so a path beyond PATH_MAX whose walk ended in ENOENT
    // still counts as gone.
    if (errnum == ENOENT || errnum == ENOTDIR) return make("no-longer-exists", shown);
    if (errnum == EACCES || errnum == EPERM) return make("cannot-be-reached", shown);
    if (item.native().size() >= PATH_MAX) return make("reveal-too-long", shown);
    // A loop of links or a read error says nothing of whether the item is
    // there: only a missing entry is "no longer exists".
    return make("cannot-be-reached", shown);
}

std::string file_uri(const std::filesystem::path& absolute) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, as a negative char would index kHex out of range. The byte 0xC3 gives 12 and 3,
    // written "%C3".
    for (const unsigned char c : absolute.native()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri;
}

}  // namespace palvo_desktop_lib::opener
