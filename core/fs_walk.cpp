// Walking folders through open descriptors: opening a folder or the parent of
// an entry without following a link anywhere on the way, and reading a
// folder's entries.
#include "core/fs_walk.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "core/fs.hpp"
#include "core/fs_native.hpp"
#include "core/paths.hpp"

namespace palvo_core::fs {

namespace detail {

// Keeps errno from the failed open for the caller; O_NOFOLLOW in kDirFlags makes a link in the
// last place fail instead of being entered.
int open_dir_at(int dirfd, const char* name) {
    int fd = -1;
    do {
        fd = ::openat(dirfd, name, kDirFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::size_t open_levels() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 16;
    // One level per 64 descriptors, held between 2 and 16: a limit of 1024 gives 16, 256 gives 4,
    // and 100 gives 1, raised to 2.
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 64), 2, 16);
}

std::vector<Entry> list_entries(int fd, int& err) {
    std::vector<Entry> entries;
    native::FolderReader reader(fd);
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) entries.push_back({name, type});
    // Asked only after the loop, so entries read before a failure are still returned beside the
    // error.
    err = reader.error();
    return entries;
}

Fd open_top(const path& top, folder::Follow follow) {
    // O_NOFOLLOW governs only the last component, so links higher up in `top` are followed in
    // either mode.
    const int flags = follow == folder::Follow::Links ? (kDirFlags & ~O_NOFOLLOW) : kDirFlags;
    return Fd(open_waiting([&] { return ::open(top.c_str(), flags); }));
}

std::vector<Listed> list_shown(int dirfd, const Boundary& boundary, std::uint32_t& unreadable) {
    int err = 0;
    std::vector<Entry> entries = list_entries(dirfd, err);
    // A listing that breaks off adds one, however many entries it missed; those already read are
    // still shown.
    if (err != 0) ++unreadable;
    std::vector<Listed> listed;
    listed.reserve(entries.size());
    for (Entry& entry : entries) {
        Listed one{.name = std::move(entry.name), .type = entry.type};
        if (one.type == DT_UNKNOWN) {
            if (!read_status(dirfd, boundary, one)) {
                ++unreadable;
                continue;
            }
            one.type = static_cast<unsigned char>(IFTODT(one.status.st_mode));
        }
        listed.push_back(std::move(one));
    }
    return listed;
}

bool read_status(int dirfd, const Boundary& boundary, Listed& one) {
    if (!one.have_status) {
        // Only a success is remembered, so a later call tries a failed read again.
        one.have_status = boundary.status_at(dirfd, one.name.c_str(), one.status, one.mount) == 0;
    }
    return one.have_status;
}

Result<OpenedParent> open_parent(const path& p) {
    const path normal = paths::normalized(p);
    const std::string leaf = normal.filename().native();
    if (leaf.empty() || leaf == ".." || leaf == "/") return fail(PalvoError::io_errno(p, EINVAL));
    // The path as given is checked as well, because normalizing may fold "a/link/../b" into "a/b",
    // which is another place when "link" is a symbolic link.
    for (const auto& component : p) {
        if (component == "..") return fail(PalvoError::io_errno(p, EINVAL));
    }
    path parent = normal.parent_path();
    // A bare name such as "x.txt" has no parent part and is looked up in the working directory.
    if (parent.empty()) parent = ".";
    Fd fd(native::open_dir_no_links(parent));
    if (!fd.valid()) return fail(PalvoError::io_errno(p, errno));
    return OpenedParent{std::move(fd), leaf};
}

Result<Fd> open_folder(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    Fd folder(open_dir_at(opened->parent.get(), opened->leaf.c_str()));
    if (!folder.valid()) return fail(PalvoError::io_errno(p, errno));
    return folder;
}

}  // namespace detail

namespace {

using namespace detail;

// The steps of visit_tree.
struct TreeOps {
    const path& top;
    TreeVisitor& visitor;
    Boundary boundary;

    [[nodiscard]] path folder(const FolderStack& stack, std::string_view name = {}) const {
        // Joining an empty relative path would add a trailing slash, so the top is returned as it
        // is.
        return stack.depth() == 0 && name.empty() ? top : top / stack.relative(name);
    }
    bool list(FolderStack& stack) {
        std::uint32_t unreadable = 0;
        std::vector<Listed> listed = list_shown(stack.fd(), boundary, unreadable);
        const path here = folder(stack);
        Level& level = stack.current();
        for (Listed& one : listed) {
            ShownEntry shown{.type = one.type};
            // Links need no status here, and folders are judged against the boundary once opened,
            // in `enter`.
            if (one.type != DT_DIR && one.type != DT_LNK) {
                if (!read_status(stack.fd(), boundary, one)) {
                    shown.type = DT_UNKNOWN;
                } else if (one.mount) {
                    visitor.left_out(here / one.name);
                    continue;
                } else {
                    shown.status = &one.status;
                }
            }
            // The name is moved away only after the visitor has seen it. The visitor's answer
            // matters for folders alone: false leaves that one out and the walk goes on.
            if (visitor.entry(here, stack.depth(), one.name, shown) && one.type == DT_DIR) {
                level.pending.push_back(std::move(one.name));
            }
        }
        return true;
    }
    bool enter(FolderStack& stack, const std::string& name) {
        // Unlike a refusal in `list`, false here ends the whole walk.
        if (!visitor.entering(folder(stack, name))) return false;
        // A folder that cannot be opened, or a mount point, stays unread.
        if (stack.enter(name) == 0 && boundary.crossed_by(stack.fd(), stack.current().dev)) {
            // With `listed` set and nothing pending, walk_tree climbs straight out again. When the
            // open fails no level was pushed, so the walk goes on with the next pending folder.
            stack.current().listed = true;
            visitor.left_out(folder(stack));
        }
        return true;
    }
    static bool leave(FolderStack& stack) { return stack.leave() == 0; }
};

}  // namespace

// False means only that the top could not be opened or its status read; a walk cut short by the
// visitor, the token or a failed climb still answers true.
bool visit_tree(const path& top, folder::Follow follow, TreeVisitor& visitor,
                const CancelToken& cancel) {
    Fd fd = open_top(top, follow);
    if (!fd.valid()) return false;
    int err = 0;
    auto stack = FolderStack::at(std::move(fd), err);
    if (!stack) return false;
    TreeOps ops{top, visitor, Boundary::of(stack->fd(), stack->top().dev)};
    walk_tree(*stack, ops, &cancel);
    return true;
}

}  // namespace palvo_core::fs
