// Copying trees entry by entry below open folders, and moving by a rename or,
// across volumes, by a copy and a removal.
#include <filesystem>
#include <system_error>

#include "core/fs.hpp"
#include "core/fs_move.hpp"
#include "core/fs_refusal.hpp"
#include "core/fs_walk.hpp"
#include "core/os_rename.hpp"
#include "core/paths.hpp"

namespace palvo_core::fs {

using namespace detail;  // the walk and the records these files share

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

PalvoError special_file_error(const path& p) {
    return PalvoError::io(p, error::IoError::custom("pipes, sockets and devices are not copied"));
}

// Copies the bytes of the open regular file `in` into a new file `name` of
// the open folder `dst_dir`.
Result<void> copy_bytes(int in, int dst_dir, const char* name, const path& src, const path& dst,
                        std::vector<char>& buffer, const CancelToken* cancel) {
    Fd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) return fail(PalvoError::io_errno(dst, errno));
    for (;;) {
        if (cancel != nullptr && cancel->is_cancelled()) return fail(PalvoError::cancelled());
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(PalvoError::io_errno(src, errno));
        }
        if (got == 0) break;
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t put = ::write(out.get(), buffer.data() + written,
                                        static_cast<std::size_t>(got) - written);
            if (put < 0) {
                if (errno == EINTR) continue;
                return fail(PalvoError::io_errno(dst, errno));
            }
            written += static_cast<std::size_t>(put);
        }
    }
    if (::close(out.release()) != 0) return fail(PalvoError::io_errno(dst, errno));
    return {};
}

// Copies one entry that is not a folder: a link as a link, a regular file
// byte for byte; anything else fails.
Result<void> copy_leaf(int src_dir, const char* name, int dst_dir, const char* dst_name,
                       const struct stat& st, const path& src, const path& dst,
                       std::vector<char>& buffer, const CancelToken* cancel) {
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
            if (n < 0) return fail(PalvoError::io_errno(src, errno));
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (::symlinkat(target.c_str(), dst_dir, dst_name) != 0)
            return fail(PalvoError::io_errno(dst, errno));
        return {};
    }
    if (!S_ISREG(st.st_mode)) return fail(special_file_error(src));
    // O_NONBLOCK: should a pipe have taken the file's place, opening it must not wait.
    Fd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return fail(PalvoError::io_errno(src, errno));
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return fail(PalvoError::io_errno(src, errno));
    if (!S_ISREG(opened.st_mode)) return fail(special_file_error(src));
    return copy_bytes(in.get(), dst_dir, dst_name, src, dst, buffer, cancel);
}

// Looks through a folder tree before it is copied: every entry must be a
// folder, a link or a regular file, and none a mount point (another volume,
// or a folder or a file bound there again), as the walk's boundary judges it.
struct CheckOps {
    const path& base;
    const Boundary& boundary;
    std::optional<PalvoError> refusal;

    bool list(FolderStack& stack) {
        int list_err = 0;  // the copy itself reports a listing that breaks off
        for (const Entry& entry : list_entries(stack.fd(), list_err)) {
            struct stat st {};
            bool outside = false;
            if (boundary.status_at(stack.fd(), entry.name.c_str(), st, outside) != 0) continue;
            if (outside) {
                refusal = holds_mounted_volume(base);
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                stack.current().pending.push_back(entry.name);
            } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
                refusal = special_file_error(base / stack.relative(entry.name));
                return false;
            }
        }
        return true;
    }
    bool enter(FolderStack& stack, const std::string& name) {
        if (stack.enter(name) != 0) return true;  // the copy itself reports what cannot be read
        if (!boundary.crossed_by(stack.fd(), stack.current().dev)) return true;
        refusal = holds_mounted_volume(base);
        return false;
    }
    bool leave(FolderStack& stack) {
        const int err = stack.leave();
        if (err != 0) refusal = PalvoError::io_errno(base / stack.relative(), err);
        return err == 0;
    }
};

// Copies the tree below the open source folder into the open destination
// folder, which mirror each other level by level; the first failure ends
// the copy. Meets no mount point (one mounted since the look through the
// tree included): what is mounted there is never copied, and the copy fails.
struct CopyOps {
    FolderStack& dst;
    const path& src_base;
    const path& dst_base;
    const Boundary& boundary;
    std::vector<char>& buffer;
    const CancelToken* cancel;
    const std::function<void()>& made;  // told after each entry the copy makes, when set
    std::optional<PalvoError> error;

    void tell() const {
        if (made) made();
    }
    bool stop(PalvoError e) {
        error = std::move(e);
        return false;
    }

    bool list(FolderStack& src) {
        int list_err = 0;
        for (const Entry& entry : list_entries(src.fd(), list_err)) {
            const char* name = entry.name.c_str();
            struct stat st {};
            bool outside = false;
            if (const int err = boundary.status_at(src.fd(), name, st, outside); err != 0) {
                return stop(PalvoError::io_errno(src_base / src.relative(name), err));
            }
            if (outside) return stop(holds_mounted_volume(src_base));
            if (S_ISDIR(st.st_mode)) {
                src.current().pending.push_back(entry.name);
                continue;
            }
            auto copied =
                copy_leaf(src.fd(), name, dst.fd(), name, st, src_base / src.relative(name),
                          dst_base / dst.relative(name), buffer, cancel);
            if (!copied) return stop(copied.error());
            tell();
        }
        if (list_err != 0) return stop(PalvoError::io_errno(src_base / src.relative(), list_err));
        return true;
    }
    bool enter(FolderStack& src, const std::string& name) {
        if (const int err = src.enter(name); err != 0) {
            return stop(PalvoError::io_errno(src_base / src.relative(name), err));
        }
        if (boundary.crossed_by(src.fd(), src.current().dev))
            return stop(holds_mounted_volume(src_base));
        if (::mkdirat(dst.fd(), name.c_str(), 0777) != 0) {
            return stop(PalvoError::io_errno(dst_base / dst.relative(name), errno));
        }
        tell();
        if (const int err = dst.enter(name); err != 0) {
            return stop(PalvoError::io_errno(dst_base / dst.relative(name), err));
        }
        return true;
    }
    bool leave(FolderStack& src) {
        if (const int err = src.leave(); err != 0)
            return stop(PalvoError::io_errno(src_base / src.relative(), err));
        if (const int err = dst.leave(); err != 0)
            return stop(PalvoError::io_errno(dst_base / dst.relative(), err));
        return true;
    }
};

// Copies the entry `src_name` of the open folder `src_dir` to the new entry
// `dst_name` of the open folder `dst_dir`. Stays on the mount of `src_dir`:
// an entry that is a mount point, or holds one, is refused. `made`, when set,
// is told after each entry the copy makes.
Result<void> copy_entry_at(int src_dir, const std::string& src_name, int dst_dir,
                           const std::string& dst_name, const path& src, const path& dst,
                           const CancelToken* cancel, const std::function<void()>& made = {}) {
    std::vector<char> buffer(kCopyChunk);
    struct stat holder {};
    if (::fstat(src_dir, &holder) != 0) return fail(PalvoError::io_errno(src, errno));
    const Boundary boundary = Boundary::of(src_dir, holder.st_dev);
    struct stat st {};
    bool outside = false;
    if (const int err = boundary.status_at(src_dir, src_name.c_str(), st, outside); err != 0)
        return fail(PalvoError::io_errno(src, err));
    if (outside) return fail(mounted_volume(src));
    if (!S_ISDIR(st.st_mode)) {
        auto copied = copy_leaf(src_dir, src_name.c_str(), dst_dir, dst_name.c_str(), st, src, dst,
                                buffer, cancel);
        if (copied && made) made();
        return copied;
    }
    // The folder opened is judged again: a volume may be mounted on it by now.
    const auto open_source = [&]() -> Result<FolderStack> {
        int err = 0;
        auto from = FolderStack::at(src_dir, src_name.c_str(), err);
        if (!from) return fail(PalvoError::io_errno(src, err));
        if (boundary.crossed_by(from->fd(), from->top().dev)) return fail(mounted_volume(src));
        return std::move(*from);
    };
    auto from = open_source();
    if (!from) return fail(from.error());
    CheckOps check{src, boundary, std::nullopt};
    if (!walk_tree(*from, check, cancel)) {
        if (check.refusal) return fail(*check.refusal);
        return fail(PalvoError::cancelled());
    }
    from = open_source();
    if (!from) return fail(from.error());
    int err = 0;
    if (::mkdirat(dst_dir, dst_name.c_str(), 0777) != 0)
        return fail(PalvoError::io_errno(dst, errno));
    if (made) made();
    auto to = FolderStack::at(dst_dir, dst_name.c_str(), err);
    if (!to) return fail(PalvoError::io_errno(dst, err));
    CopyOps copy{*to, src, dst, boundary, buffer, cancel, made, std::nullopt};
    if (walk_tree(*from, copy, cancel)) return {};
    if (copy.error) return fail(*copy.error);
    return fail(PalvoError::cancelled());
}

// The path with its deepest existing ancestor resolved through every link,
// and the rest appended lexically.
path resolved_form(const path& p) {
    std::error_code ec;
    path absolute = std::filesystem::absolute(p, ec);
    if (ec) absolute = p;
    absolute = paths::normalized(absolute);
    path rest;
    path base = absolute;
    while (!base.empty()) {
        path real = std::filesystem::canonical(base, ec);
        if (!ec) return rest.empty() ? real : real / rest;
        if (base == base.parent_path()) break;
        rest = rest.empty() ? base.filename() : base.filename() / rest;
        base = base.parent_path();
    }
    return absolute;
}

// Refuses a destination at or inside the source, either resolved through links.
Result<void> not_inside(const path& source, const path& destination) {
    if (paths::is_at_or_inside(resolved_form(source), resolved_form(destination),
                               paths::CaseRule::Insensitive)) {
        return fail(PalvoError::io(
            destination, error::IoError::custom("the destination lies inside the source")));
    }
    return {};
}

// The name `p` ends in, when it names an entry.
std::optional<std::string> leaf_of(const path& p) {
    std::string name = paths::normalized(p).filename().native();
    if (name.empty() || name == ".." || name == "/") return std::nullopt;
    return name;
}

// Copies the entry `src_name` of the open folder `src_dir` (whose path is
// `source`) to `destination`, making the folders above it; what a failed copy
// made goes again, and what stood at the destination before (the copy then
// fails at once) is never touched.
Result<void> copy_to(int src_dir, const std::string& src_name, const path& source,
                     const path& destination, const CancelToken* cancel) {
    const auto dst_name = leaf_of(destination);
    if (!dst_name) return fail(PalvoError::io_errno(destination, EINVAL));
    path dst_parent = paths::normalized(destination).parent_path();
    if (dst_parent.empty()) dst_parent = ".";
    std::error_code ec;
    std::filesystem::create_directories(dst_parent, ec);
    if (ec) return fail(PalvoError::io(destination, error::IoError::from_error_code(ec)));
    Fd dst_dir(::open(dst_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dst_dir.valid()) return fail(PalvoError::io_errno(destination, errno));

    struct stat existing {};
    const bool occupied =
        ::fstatat(dst_dir.get(), dst_name->c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    auto copied =
        copy_entry_at(src_dir, src_name, dst_dir.get(), *dst_name, source, destination, cancel);
    if (!copied && !occupied) {
        Failure ignored;
        (void)remove_below(std::move(dst_dir), *dst_name, ignored, nullptr);
    }
    return copied;
}

}  // namespace

namespace detail {

Result<Moved> move_by_copy_at(int folder, const std::string& name, const path& p,
                              const path& target, const CancelToken* cancel,
                              const std::function<Result<void>()>& on_copied) {
    if (auto apart = not_inside(p, target); !apart) return fail(apart.error());
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(PalvoError::io_errno(p, errno));
    // Nothing can leave a folder on a volume mounted read-only: a copy would
    // only stand beside the source.
    if (on_read_only_volume(folder))
        return fail(PalvoError::io_errno(p, EROFS).because(error::Denial::ReadOnlyVolume));
    if (auto copied = copy_to(folder, name, p, target, cancel); !copied)
        return fail(copied.error());
    if (on_copied) {
        // A copy nobody could record would stand in the Trash unknown: it
        // goes again, and the source stays whole.
        if (auto told = on_copied(); !told) {
            (void)remove_entry(target);
            return fail(told.error());
        }
    }
    Moved moved{target};
    bool took = false;
    auto removed = remove_entry_at(folder, name, p, took);
    if (removed) return moved;
    // A source of which nothing went is still the item, whole: the copy would
    // only stand beside it, so it goes again and the move fails with why.
    if (!took && remove_entry(target)) return fail(removed.error());
    moved.source_left = removed.error();
    return moved;
}

Result<Moved> move_by_copy(const path& p, const path& target, const CancelToken* cancel,
                           const std::function<Result<void>()>& on_copied) {
    auto source = open_parent(p);
    if (!source) return fail(source.error());
    return move_by_copy_at(source->parent.get(), source->leaf, p, target, cancel, on_copied);
}

}  // namespace detail

Result<void> copy_tree(const path& source, const path& destination, const CancelToken& cancel) {
    if (auto apart = not_inside(source, destination); !apart) return fail(apart.error());
    const auto src_name = leaf_of(source);
    if (!src_name) return fail(PalvoError::io_errno(source, EINVAL));
    if (!leaf_of(destination)) return fail(PalvoError::io_errno(destination, EINVAL));
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return fail(PalvoError::io_errno(source, errno));
    path src_parent = paths::normalized(source).parent_path();
    if (src_parent.empty()) src_parent = ".";
    Fd src_dir(::open(src_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src_dir.valid()) return fail(PalvoError::io_errno(source, errno));
    return copy_to(src_dir.get(), *src_name, source, destination, &cancel);
}

Result<Moved> move_path(const path& from, const path& to) {
    auto renamed = palvo_core::os::rename_noreplace(from, to);
    if (renamed) return Moved{to};
    if (!is_io_errno(renamed.error(), EXDEV)) return fail(renamed.error());
    return move_by_copy(from, to, nullptr);
}

namespace detail {

Result<void> copy_beside_at(int folder, const std::string& name, const path& p, int to_dir,
                            const std::string& temp, const path& to,
                            const std::function<void()>& made) {
    if (auto apart = not_inside(p, to); !apart) return fail(apart.error());
    if (on_read_only_volume(folder))
        return fail(PalvoError::io_errno(p, EROFS).because(error::Denial::ReadOnlyVolume));
    auto copied = copy_entry_at(folder, name, to_dir, temp, p, to, nullptr, made);
    if (!copied) {
        // What the copy made stands under a name of its own: it goes again.
        bool took = false;
        (void)remove_entry_at(to_dir, temp, to, took);
    }
    return copied;
}

}  // namespace detail

}  // namespace palvo_core::fs
