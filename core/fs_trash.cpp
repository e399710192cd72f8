// The Trash: which Trash folder takes an item, the free name it gets there
// and the move into it.
#include <filesystem>
#include <system_error>

#include "core/fs.hpp"
#include "core/fs_move.hpp"
#include "core/fs_native.hpp"
#include "core/fs_refusal.hpp"
#include "core/fs_walk.hpp"
#include "core/os_rename.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace palvo_core::fs {

using namespace detail;  // the walk and the records these files share

namespace {

constexpr std::string_view kAppSuffix = ".app";

// The file name of `p` as bytes: its last component that is a name.
std::string name_of(const path& p) {
    const path normal = paths::normalized(p);
    const std::string name = normal.filename().native();
    if (name.empty() || name == ".." || name == "/") return "item";
    return name;
}

// The longest file name, in bytes, that the file systems in use take.
constexpr std::size_t kNameMax = 255;

// The first `limit` bytes of `text`, cut before a character that would not
// fit whole when the text is valid UTF-8.
std::string cut_to(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    if (unicode::is_valid_utf8(text)) {
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return text.substr(0, end);
}

// "Notes 2.txt", "Foo 2.app", ".profile 2", "archive.tar 2.gz". A name that
// would grow past the name limit has its stem shortened; an extension too
// long to leave room for a stem is treated as part of the stem.
std::string numbered_name(const std::string& name, unsigned number) {
    std::string stem = name;
    std::string tail;
    if (name.size() >= kAppSuffix.size() && name.ends_with(kAppSuffix)) {
        stem = name.substr(0, name.size() - kAppSuffix.size());
        tail = kAppSuffix;
    } else if (const auto dot = name.rfind('.');
               dot != std::string::npos && dot != 0 && dot + 1 != name.size()) {
        stem = name.substr(0, dot);
        tail = name.substr(dot);
    }
    const std::string number_text = " " + std::to_string(number);
    if (number_text.size() + tail.size() >= kNameMax) {
        stem = name;
        tail.clear();
    }
    return cut_to(stem, kNameMax - number_text.size() - tail.size()) + number_text + tail;
}

// True when `p` lies strictly below `base`, comparing components exactly.
bool exists_no_follow(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The device of `p`, or of its nearest ancestor that exists.
std::optional<dev_t> device_of(const path& p) {
    for (path at = p; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) return st.st_dev;
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

// The volume's own Trash folder, made when missing, when it is fit to take
// `item`: a volume other than the home folder's (whose Trash is the home
// Trash), holding the item, with a real folder (no link below the volume
// root) owned by the user. `.Trashes` is often writable but not readable
// (mode 1333), so it is only ever read through names below it.
bool volume_trash_usable(const TrashRoots& roots, const path& item) {
    struct stat volume {
    }, home{};
    if (::stat(roots.volume_root.c_str(), &volume) != 0) return false;
    if (::stat(roots.home.c_str(), &home) == 0 && home.st_dev == volume.st_dev) return false;
    if (const auto dev = device_of(paths::normalized(item).parent_path());
        dev && *dev != volume.st_dev)
        return false;
    Fd root(::open(roots.volume_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return false;
    struct stat st {};
    if (::fstatat(root.get(), ".Trashes", &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        if (::mkdirat(root.get(), ".Trashes", 0777) != 0 && errno != EEXIST) return false;
        if (::fstatat(root.get(), ".Trashes", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    const std::string own = ".Trashes/" + std::to_string(roots.uid);
    if (::fstatat(root.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        if (::mkdirat(root.get(), own.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (::fstatat(root.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == roots.uid;
}

// The refusal of a Trash folder that is a symbolic link, or something else
// than a folder: nothing is moved through or into it.
Result<void> usable_folder(const path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode))
        return fail(PalvoError::said(message::make("trash-is-link", paths::pretty(folder))));
    if (!S_ISDIR(st.st_mode))
        return fail(PalvoError::said(message::make("trash-not-folder", paths::pretty(folder))));
    return {};
}

path trash_folder(const TrashRoots& roots, const path& item) {
    if (volume_trash_usable(roots, item)) return roots.volume_trash();
    path folder = roots.home_trash();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
    return folder;
}

paths::CaseRule case_rule(const TrashRoots& roots, const path& folder) {
    const bool sensitive =
        roots.case_sensitive ? roots.case_sensitive(folder) : native::case_sensitive_volume(folder);
    return sensitive ? paths::CaseRule::Sensitive : paths::CaseRule::Insensitive;
}

}  // namespace

namespace detail {

PalvoError left_in_place(const PalvoError& why, const path& copy) {
    return PalvoError::other(
        why.message() + "; a whole copy is in the Trash at " + paths::pretty(copy), why.io_error());
}

bool is_io_errno(const PalvoError& e, int errnum) {
    return e.kind() == error::ErrorKind::Io && e.io_error().errnum() == errnum;
}

Result<Moved> trash_move_at(int folder, const std::string& name, const path& p,
                            const TrashRoots& roots, const CancelToken& cancel,
                            const TellTarget& told) {
    // Another process may take the free name between the search and the
    // rename, which then fails instead of replacing it; search again.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const path target = trash_target_for(p, roots);
        if (auto usable = usable_folder(target.parent_path()); !usable) return fail(usable.error());
        Fd trash(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!trash.valid())
            return fail(explained(PalvoError::io_errno(target.parent_path(), errno), roots.uid));
        const std::string target_name = target.filename().native();
        if (told) {
            if (auto noted = told(target, false); !noted) return fail(noted.error());
        }
        auto renamed = palvo_core::os::rename_noreplace_at(folder, name.c_str(), trash.get(),
                                                           target_name.c_str(), p, target);
        if (renamed) return Moved{target};
        if (is_io_errno(renamed.error(), EEXIST)) continue;
        // The Trash folder may be the place that refused, when nothing of the
        // item or the folder it leaves explains the refusal.
        if (renamed.error().is_refusal() &&
            denial_at(p, roots.uid).first == error::Denial::System) {
            if (const auto why = folder_refusal(target.parent_path(), roots.uid))
                return fail(
                    PalvoError::io(target.parent_path(), renamed.error().io_error()).because(*why));
        }
        if (is_io_errno(renamed.error(), EXDEV)) {
            std::function<Result<void>()> copied;
            if (told) copied = [&] { return told(target, true); };
            return move_by_copy_at(folder, name, p, target, &cancel, copied);
        }
        return fail(renamed.error());
    }
    return fail(PalvoError::io_errno(p, EEXIST));
}

Result<Moved> trash_move(const path& p, const TrashRoots& roots, const CancelToken& cancel,
                         const TellTarget& told) {
    // The source's parent is opened without following links and the move is
    // made relative to it, so a parent swapped for a link after the safety
    // check cannot send another entry to the Trash.
    auto source = open_parent(p);
    if (!source) return fail(source.error());
    return trash_move_at(source->parent.get(), source->leaf, p, roots, cancel, told);
}

}  // namespace detail

Result<void> trash_usable(const TrashRoots& roots) { return usable_folder(roots.home_trash()); }

path volume_root_for(const path& p) {
    path absolute = p;
    if (p.is_relative()) {
        std::error_code ec;
        const path cwd = std::filesystem::current_path(ec);
        if (!ec) absolute = cwd / p;
    }
    const std::string& text = absolute.native();
    constexpr std::string_view kVolumes = "/Volumes/";
    constexpr std::string_view kData = "/System/Volumes/Data";
    if (text.size() > 8 && text.starts_with(kVolumes)) {
        const auto end = text.find('/', kVolumes.size());
        if (end == std::string::npos) return path(text);
        return path(text.substr(0, end));
    }
    if (text.starts_with(kData)) return path(kData);
    return path("/");
}

TrashRoots TrashRoots::for_path(const path& p) {
    return TrashRoots{volume_root_for(p), paths::home_dir(),
                      static_cast<std::uint32_t>(::getuid())};
}

path TrashRoots::volume_trash() const { return volume_root / ".Trashes" / std::to_string(uid); }

path TrashRoots::home_trash() const { return home / ".Trash"; }

bool TrashRoots::holds(const path& p) const {
    const auto inside = [&](const path& folder) {
        return paths::is_inside(folder, p, case_rule(*this, folder));
    };
    return inside(home_trash()) || inside(volume_root / ".Trashes");
}

bool TrashRoots::is_or_holds(const path& p) const {
    const auto at_or_inside = [&](const path& folder) {
        return paths::is_at_or_inside(folder, p, case_rule(*this, folder));
    };
    return at_or_inside(home_trash()) || at_or_inside(volume_root / ".Trashes");
}

std::optional<path> TrashRoots::folder_holding(const path& p) const {
    for (path folder : {home_trash(), volume_trash()}) {
        if (paths::is_inside(folder, p, case_rule(*this, folder))) return folder;
    }
    return std::nullopt;
}

path trash_target_for(const path& p) { return trash_target_for(p, TrashRoots::for_path(p)); }

path trash_target_for(const path& p, const TrashRoots& roots) {
    const std::string name = name_of(p);
    const path folder = trash_folder(roots, p);
    path candidate = folder / name;
    // lstat: a dangling link holds its name as much as a file does.
    for (unsigned number = 2; exists_no_follow(candidate); ++number) {
        candidate = folder / numbered_name(name, number);
    }
    return candidate;
}

Result<path> trash_path(const path& p, const CancelToken& cancel) {
    return trash_path(p, TrashRoots::for_path(p), cancel);
}

Result<path> trash_path(const path& p, const TrashRoots& roots, const CancelToken& cancel) {
    if (auto refused = mount_in_the_way(p, measure(p, kind_of(p)))) return fail(*refused);
    auto moved = trash_move(p, roots, cancel);
    if (!moved) return fail(moved.error());
    if (moved->source_left) return fail(*moved->source_left);
    return moved->to;
}

}  // namespace palvo_core::fs
