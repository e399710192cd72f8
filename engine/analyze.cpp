// Storage analysis: one parallel walk per call gathers the totals of every
// level the size tree shows, the core's measuring walk summing what lies
// below them; the largest-files walk runs on the calling thread.
#include "engine/analyze.hpp"

#include <dirent.h>  // DT_* and IFTODT
#include <fcntl.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/bytes.hpp"
#include "core/fd.hpp"
#include "core/file_time.hpp"
#include "core/folder.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"

namespace palvo_engine::analyze {

namespace {

using palvo_core::fail;
using palvo_core::PalvoError;
using palvo_core::bytes::saturating_add;
using palvo_core::fs::SizeInfo;
using palvo_core::model::ItemKind;
using std::filesystem::path;

constexpr int kNoFollowDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFollowDir = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Opened folders that may wait for a thread at once during one walk; beyond
// that a walk goes on depth first on its own thread.
constexpr int kWaitingFolders = 64;

// An open folder, closed on destruction.
using Dir = palvo_core::Fd;

int open_retry(int dirfd, const char* name, int flags) {
    int fd = -1;
    do {
        fd = ::openat(dirfd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder of an open descriptor (taken over); invalid on failure.
Dir stream_of(int fd) { return Dir(fd); }

// The listing's type as the walk compares it; a special file is left for its
// own status to tell.
unsigned char dirent_type(palvo_core::folder::EntryType type) {
    switch (type) {
        case palvo_core::folder::EntryType::Folder:
            return DT_DIR;
        case palvo_core::folder::EntryType::File:
            return DT_REG;
        case palvo_core::folder::EntryType::Link:
            return DT_LNK;
        case palvo_core::folder::EntryType::Other:
            break;
    }
    return DT_UNKNOWN;
}

void add_file(SizeInfo& info, const struct stat& st) {
    ++info.files;
    info.logical = saturating_add(info.logical, palvo_core::fs::logical_bytes(st));
    info.allocated = saturating_add(info.allocated, palvo_core::fs::allocated_bytes(st));
}

void add(SizeInfo& into, const SizeInfo& other) {
    into.logical = saturating_add(into.logical, other.logical);
    into.allocated = saturating_add(into.allocated, other.allocated);
    into.files += other.files;
    into.dirs += other.dirs;
    into.unreadable += other.unreadable;
}

struct Name {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// Every entry of the open folder but "." and ".."; an entry whose type cannot
// be read counts as unreadable, and so does a read that breaks off, as the
// measurement counts them.
std::vector<Name> read_names(int dirfd, SizeInfo& direct) {
    palvo_core::folder::Listing listing = palvo_core::folder::list_open(dirfd, path());
    direct.unreadable += listing.skipped + (listing.error ? 1 : 0);
    std::vector<Name> names;
    names.reserve(listing.entries.size());
    for (auto& entry : listing.entries)
        names.push_back({std::move(entry.name), dirent_type(entry.type)});
    return names;
}

// A sum that several threads add to.
struct Acc {
    std::mutex mutex;
    SizeInfo info;

    void add_from(const SizeInfo& other) {
        const std::lock_guard lock(mutex);
        add(info, other);
    }
};

// One entry met by the walk at a level the tree may show.
struct Rec {
    std::string name;
    unsigned char type = DT_UNKNOWN;  // DT_UNKNOWN when its status could not be read
    bool have_status = false;         // a file whose sizes below were read
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    // Folders only:
    bool mount = false;           // on another device than the walk's folder: never entered
    bool opened = false;          // it could be opened for reading
    bool listed = false;          // its measured entries are in `entries`
    std::uint64_t count = 0;      // entries read in it
    std::vector<Rec> entries;     // the measured entries, in measuring order
    std::unique_ptr<Acc> inside;  // everything below it (not itself)
};

// Which of `names` are measured, in measuring order: all in listing order, or
// the first kMeasuredEntries by name when there are more.
std::vector<std::size_t> measured_order(const std::vector<Name>& names) {
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (names.size() <= kMeasuredEntries) return order;
    const auto by_name = [&names](std::size_t a, std::size_t b) {
        return names[a].name < names[b].name;
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kMeasuredEntries),
                      order.end(), by_name);
    order.resize(kMeasuredEntries);
    return order;
}

// The walk of one explore or expand call: every folder below the base is
// read once; folders down to `levels` below it keep their entries.
class Walk {
  public:
    // `device` is the device of the walked folder: a folder on another one is
    // a mount point, counted as an entry and never entered.
    Walk(const CancelToken& cancel, std::atomic<int>& spare, dev_t device)
        : cancel_(cancel), spare_(spare), device_(device) {}

    // Lists the open folder into `rec` and sums everything below it; entries
    // that are folders keep their own listing while `levels` is at least 2.
    void list_level(Dir dir, Rec& rec, std::uint32_t levels, oneapi::tbb::task_group& group) {
        if (cancel_.is_cancelled()) return;
        SizeInfo direct;
        const std::vector<Name> names = read_names(dir.get(), direct);
        const std::vector<std::size_t> order = measured_order(names);
        rec.listed = true;
        rec.count = names.size();
        rec.entries.resize(order.size());
        std::vector<Rec*> slot(names.size(), nullptr);
        for (std::size_t k = 0; k < order.size(); ++k) {
            rec.entries[k].name = names[order[k]].name;
            slot[order[k]] = &rec.entries[k];
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            entry(dir.get(), names[i], slot[i], levels, direct, *rec.inside, group);
        }
        rec.inside->add_from(direct);
    }

    // Counts one entry of the open folder `dirfd` into `direct`, hands a
    // folder below it to a walk, and fills `rec` when the entry is kept.
    void entry(int dirfd, const Name& name, Rec* rec, std::uint32_t levels, SizeInfo& direct,
               Acc& parent, oneapi::tbb::task_group& group) {
        unsigned char type = name.type;
        struct stat st {};
        bool have_status = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(dirfd, name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++direct.unreadable;
                return;
            }
            have_status = true;
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
        }
        if (rec != nullptr) rec->type = type;
        if (type == DT_DIR) {
            ++direct.dirs;
            Dir child = stream_of(open_retry(dirfd, name.name.c_str(), kNoFollowDir));
            if (!child.valid()) {
                ++direct.unreadable;
                return;
            }
            if (!same_device(child)) {
                if (rec != nullptr) rec->mount = true;
                return;
            }
            if (rec == nullptr) {
                dispatch(group, [this, &parent, d = std::make_shared<Dir>(std::move(child))] {
                    parent.add_from(below(std::move(*d)));
                });
                return;
            }
            rec->opened = true;
            rec->inside = std::make_unique<Acc>();
            if (levels >= 2) {
                dispatch(group,
                         [this, rec, levels, &group, d = std::make_shared<Dir>(std::move(child))] {
                             list_level(std::move(*d), *rec, levels - 1, group);
                         });
            } else {
                dispatch(group, [this, rec, d = std::make_shared<Dir>(std::move(child))] {
                    rec->inside->add_from(below(std::move(*d)));
                });
            }
            return;
        }
        if (type == DT_LNK) return;
        if (!have_status && ::fstatat(dirfd, name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++direct.unreadable;
            if (rec != nullptr) rec->type = DT_UNKNOWN;
            return;
        }
        add_file(direct, st);
        if (rec != nullptr) {
            rec->logical = palvo_core::fs::logical_bytes(st);
            rec->allocated = palvo_core::fs::allocated_bytes(st);
            rec->have_status = true;
        }
    }

  private:
    // False for a folder on another device than the walk's own (a mount
    // point, whatever its path), and for one whose status cannot be read.
    [[nodiscard]] bool same_device(const Dir& dir) const {
        struct stat st {};
        return ::fstat(dir.get(), &st) == 0 && st.st_dev == device_;
    }

    // Runs `work` on another thread of the arena while folders may still
    // wait, otherwise at once on this one.
    template <class Work>
    void dispatch(oneapi::tbb::task_group& group, Work&& work) {
        if (spare_.fetch_sub(1, std::memory_order_relaxed) > 0) {
            group.run([this, w = std::forward<Work>(work)] {
                w();
                spare_.fetch_add(1, std::memory_order_relaxed);
            });
        } else {
            spare_.fetch_add(1, std::memory_order_relaxed);
            work();
        }
    }

    // Everything below a folder deeper than the kept levels, measured by
    // the core's walk on this arena's threads.
    SizeInfo below(Dir dir) {
        return palvo_core::fs::measure_below(std::move(dir), spare_, &cancel_, device_);
    }

    const CancelToken& cancel_;
    std::atomic<int>& spare_;
    dev_t device_;
};

// Adds the totals of listed folders' kept entries into their parents, once
// every walk below has ended.
void settle(Rec& rec) {
    for (Rec& child : rec.entries) {
        if (child.type != DT_DIR || !child.opened) continue;
        settle(child);
        rec.inside->add_from(child.inside->info);
    }
}

// The figures that fs::measure gives for a folder entry of kind path.
SizeInfo folder_figures(const Rec& rec) {
    SizeInfo info;
    info.dirs = 1;
    if (rec.opened) {
        add(info, rec.inside->info);
    } else {
        ++info.unreadable;
    }
    return info;
}

// The walk mostly waits on the disk when the cache is cold: each thread has
// one folder listing or status read in flight at a time, so the walk runs
// with this many threads per measuring thread (fs::measure_threads()), which
// keeps more reads in flight. Warm, the extra threads cost nothing
// measurable; each adds little memory (its stack as far as used).
constexpr std::size_t kThreadsPerMeasuringThread = 4;

// A private arena of walking threads for one call.
struct Pool {
    std::optional<oneapi::tbb::global_control> widen;
    std::optional<oneapi::tbb::task_arena> arena;
};

Result<void> start_pool(Pool& pool) {
    const std::size_t threads = palvo_core::fs::measure_threads() * kThreadsPerMeasuringThread;
    try {
        if (threads > static_cast<std::size_t>(oneapi::tbb::info::default_concurrency())) {
            pool.widen.emplace(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        }
        pool.arena.emplace(static_cast<int>(threads));
        pool.arena->initialize();
    } catch (const std::exception&) {
        try {
            pool.arena.emplace();
            pool.arena->initialize();
        } catch (const std::exception& e) {
            return fail(PalvoError::other(std::string("could not start the measuring threads: ") +
                                          e.what()));
        }
    }
    return {};
}

// Whether the walked folder itself may be reached through a link.
enum class RootLink {
    Follow,  // the folder the caller asked for, read as a listing reads it
    Refuse,  // a folder met inside the tree: a link there leads outside it
};

// The walk of `folder`, keeping entries `levels` deep. Publishes the
// measuring phase of `folder` once it is listed and a tick for each of its
// measured entries as its subtree is done. The record comes back with
// `listed` false when the folder cannot be read (or is a link refused).
Result<Rec> walk(const path& folder, std::uint32_t levels, RootLink link, const CancelToken& cancel,
                 const Progress& progress) {
    Rec root;
    root.type = DT_DIR;
    Dir dir =
        stream_of(::open(folder.c_str(), link == RootLink::Follow ? kFollowDir : kNoFollowDir));
    if (!dir.valid()) return root;
    struct stat own {};
    if (::fstat(dir.get(), &own) != 0) return root;
    root.opened = true;
    root.inside = std::make_unique<Acc>();
    root.listed = true;

    SizeInfo direct;
    const std::vector<Name> names = read_names(dir.get(), direct);
    const std::vector<std::size_t> order = measured_order(names);
    root.count = names.size();
    root.entries.resize(order.size());
    std::vector<Rec*> slot(names.size(), nullptr);
    for (std::size_t k = 0; k < order.size(); ++k) {
        root.entries[k].name = names[order[k]].name;
        slot[order[k]] = &root.entries[k];
    }
    root.inside->add_from(direct);

    const std::uint64_t total = order.size();
    progress.publish(
        palvo_core::progress::Phase{"storage", "measuring " + palvo_core::paths::pretty(folder)});
    progress.tick(0, total, std::nullopt);

    Pool pool;
    if (auto started = start_pool(pool); !started) return fail(started.error());
    std::atomic<int> spare{kWaitingFolders};
    std::atomic<std::uint64_t> done{0};
    Walk walker(cancel, spare, own.st_dev);
    const int dirfd = dir.get();
    try {
        pool.arena->execute([&] {
            oneapi::tbb::parallel_for(
                oneapi::tbb::blocked_range<std::size_t>(0, names.size(), 1),
                [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        if (cancel.is_cancelled()) continue;
                        oneapi::tbb::task_group group;
                        SizeInfo own;
                        walker.entry(dirfd, names[i], slot[i], levels, own, *root.inside, group);
                        group.wait();
                        root.inside->add_from(own);
                        if (slot[i] == nullptr) continue;
                        const std::uint64_t n = done.fetch_add(1, std::memory_order_relaxed) + 1;
                        progress.tick(n, total, folder / root.entries[n - 1].name);
                    }
                },
                oneapi::tbb::simple_partitioner());
        });
    } catch (const std::exception& e) {
        return fail(PalvoError::other(std::string("measuring failed: ") + e.what()));
    }
    if (cancel.is_cancelled()) return fail(PalvoError::cancelled());
    settle(root);
    return root;
}

bool follows_to_folder(const path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// The child node of a kept entry of the folder `parent`, with the figures
// that measuring it as the tree's rules say would give.
Node child_node(const path& parent, const Rec& rec, std::uint32_t depth) {
    Node node;
    node.path = parent / rec.name;
    bool expandable = false;
    SizeInfo info;
    if (rec.type == DT_DIR) {
        node.is_dir = true;
        expandable = !rec.mount && !is_mountpoint(node.path);
        info =
            expandable ? folder_figures(rec) : palvo_core::fs::measure(node.path, ItemKind::File);
    } else if (rec.have_status) {
        node.is_dir = false;
        info.files = 1;
        info.logical = rec.logical;
        info.allocated = rec.allocated;
    } else {
        // Links and entries whose status could not be read: judged through
        // the file system, as the listing would.
        node.is_dir = follows_to_folder(node.path);
        info = palvo_core::fs::measure(node.path, ItemKind::File);
    }
    node.logical = info.logical;
    node.allocated = info.allocated;
    node.files = info.files;
    node.dirs = info.dirs;
    node.readable = info.unreadable == 0;
    node.complete = depth < 2;
    return node;
}

Result<void> expand_from(Node& node, std::uint32_t depth, std::uint32_t top, RootLink link,
                         const CancelToken& cancel, const Progress& progress);

// Builds the children of `node` from its walked record, folds what is beyond
// `top` and goes on into the kept folders.
Result<void> fill(Node& node, const Rec& rec, std::uint32_t depth, std::uint32_t top,
                  const CancelToken& cancel, const Progress& progress, bool announced) {
    if (cancel.is_cancelled()) return fail(PalvoError::cancelled());
    if (!rec.listed) {
        node.complete = true;
        return {};
    }
    const std::uint64_t total = rec.entries.size();
    if (!announced) {
        progress.publish(palvo_core::progress::Phase{
            "storage", "measuring " + palvo_core::paths::pretty(node.path)});
        progress.tick(0, total, std::nullopt);
        for (std::uint64_t n = 1; n <= total; ++n)
            progress.tick(n, total, node.path / rec.entries[n - 1].name);
    }

    std::vector<std::pair<Node, const Rec*>> children;
    children.reserve(rec.entries.size());
    for (const Rec& entry : rec.entries)
        children.emplace_back(child_node(node.path, entry, depth), &entry);
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        if (a.first.allocated != b.first.allocated) return a.first.allocated > b.first.allocated;
        return a.first.path < b.first.path;
    });

    const std::size_t keep =
        std::min<std::size_t>(children.size(), std::max<std::uint32_t>(top, 1));
    node.folded = rec.count > keep ? rec.count - keep : 0;
    node.folded_size = 0;
    for (std::size_t i = keep; i < children.size(); ++i) {
        node.folded_size = saturating_add(node.folded_size, children[i].first.allocated);
    }
    node.complete = rec.count <= keep;

    node.children.clear();
    node.children.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) {
        auto& [child, child_rec] = children[i];
        if (depth >= 2 && child.is_dir) {
            if (child_rec->type == DT_DIR) {
                if (auto filled = fill(child, *child_rec, depth - 1, top, cancel, progress, false);
                    !filled) {
                    return filled;
                }
            } else {
                // A link to a folder is shown as a folder but never entered:
                // what it leads to lies outside the tree. Its walk refuses it.
                if (auto expanded =
                        expand_from(child, depth - 1, top, RootLink::Refuse, cancel, progress);
                    !expanded) {
                    return expanded;
                }
            }
        }
        node.children.push_back(std::move(child));
    }
    return {};
}

// expand, with the node's own folder reached through a link or not.
Result<void> expand_from(Node& node, std::uint32_t depth, std::uint32_t top, RootLink link,
                         const CancelToken& cancel, const Progress& progress) {
    if (cancel.is_cancelled()) return fail(PalvoError::cancelled());
    auto rec = walk(node.path, std::max<std::uint32_t>(depth, 1), link, cancel, progress);
    if (!rec) return fail(rec.error());
    return fill(node, *rec, depth, top, cancel, progress, true);
}

std::optional<std::uint64_t> millis_since_epoch(const struct stat& st) {
    const auto stamp = palvo_core::file_time::modified(st);
    if (stamp.seconds < 0) return std::nullopt;
    const auto secs = static_cast<std::uint64_t>(stamp.seconds);
    if (secs > UINT64_MAX / 1000) return UINT64_MAX;
    return secs * 1000 + stamp.nanoseconds / 1000000;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Node& node) {
    j = nlohmann::ordered_json::object();
    j["path"] = palvo_core::paths::display(node.path);
    j["logical"] = node.logical;
    j["allocated"] = node.allocated;
    j["files"] = node.files;
    j["dirs"] = node.dirs;
    j["is_dir"] = node.is_dir;
    j["readable"] = node.readable;
    auto children = nlohmann::ordered_json::array();
    for (const Node& child : node.children) children.push_back(child);
    j["children"] = std::move(children);
    j["folded"] = node.folded;
    j["folded_size"] = node.folded_size;
    j["complete"] = node.complete;
}

void to_json(nlohmann::ordered_json& j, const FileEntry& entry) {
    j = nlohmann::ordered_json::object();
    j["path"] = palvo_core::paths::display(entry.path);
    j["logical"] = entry.logical;
    j["allocated"] = entry.allocated;
    if (entry.modified_ms) {
        j["modified_ms"] = *entry.modified_ms;
    } else {
        j["modified_ms"] = nullptr;
    }
}

bool is_mountpoint(const std::filesystem::path& p) {
    static constexpr std::array<std::string_view, 13> kMountPoints = {
        "/dev",
        "/sys",
        "/run",
        "/mnt",
        "/proc",
        "/snap",
        "/media",
        "/Volumes",
        "/System/Volumes/Data",
        "/System/Volumes/XART",
        "/System/Volumes/Update",
        "/System/Volumes/Preboot",
        "/System/Volumes/iSCPrecovery",
    };
    const std::string& text = p.native();
    return std::find(kMountPoints.begin(), kMountPoints.end(), text) != kMountPoints.end();
}

Result<Node> explore(const std::filesystem::path& root, std::uint32_t depth, std::uint32_t top,
                     const CancelToken& cancel, const Progress& progress) {
    Node node;
    node.path = root;
    node.is_dir = follows_to_folder(root);
    if (depth == 0 || !node.is_dir) {
        const SizeInfo info = palvo_core::fs::measure(root, palvo_core::fs::kind_of(root));
        node.logical = info.logical;
        node.allocated = info.allocated;
        node.files = info.files;
        node.dirs = info.dirs;
        node.readable = info.unreadable == 0;
        node.complete = true;
        return node;
    }
    if (cancel.is_cancelled()) return fail(PalvoError::cancelled());
    auto rec = walk(root, depth, RootLink::Follow, cancel, progress);
    if (!rec) return fail(rec.error());

    struct stat st {};
    SizeInfo info;
    if (::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        info = folder_figures(*rec);
    } else {
        info = palvo_core::fs::measure(root, palvo_core::fs::kind_of(root));
    }
    node.logical = info.logical;
    node.allocated = info.allocated;
    node.files = info.files;
    node.dirs = info.dirs;
    node.readable = info.unreadable == 0;
    if (auto filled = fill(node, *rec, depth, top, cancel, progress, true); !filled)
        return fail(filled.error());
    return node;
}

Result<void> expand(Node& node, std::uint32_t depth, std::uint32_t top, const CancelToken& cancel,
                    const Progress& progress) {
    return expand_from(node, depth, top, RootLink::Follow, cancel, progress);
}

Result<std::vector<FileEntry>> largest_files(const std::filesystem::path& root, std::size_t limit,
                                             std::uint64_t min_size, const CancelToken& cancel,
                                             const Progress& progress,
                                             std::uint64_t folder_budget) {
    std::vector<FileEntry> found;
    const auto by_size = [](const FileEntry& a, const FileEntry& b) {
        return a.allocated > b.allocated;
    };
    const std::size_t prune_above = limit > SIZE_MAX / 8 ? SIZE_MAX : limit * 8;

    std::vector<std::pair<path, std::uint32_t>> stack{{root, 0}};
    progress.publish(palvo_core::progress::Phase{"files", "collecting the largest files"});
    std::uint64_t taken = 0;
    dev_t root_device = 0;
    while (!stack.empty()) {
        auto [folder, level] = std::move(stack.back());
        stack.pop_back();
        if (cancel.is_cancelled()) return fail(PalvoError::cancelled());
        if ((taken + 1) % 64 == 0) progress.tick(taken + 1, std::nullopt, folder);
        if (taken == folder_budget) {
            progress.publish(palvo_core::progress::Warning{
                "stopped after " + palvo_core::bytes::format_thousands(folder_budget) +
                " folders — narrow the search"});
            break;
        }
        // The root is read as a listing reads it, through a link; every
        // other folder was seen as a folder itself and must still be one.
        Dir dir = stream_of(::open(folder.c_str(), taken == 0 ? kFollowDir : kNoFollowDir));
        ++taken;
        if (!dir.valid()) continue;
        const int dirfd = dir.get();
        // A folder on another device than the root is a mount point, whatever its path.
        struct stat own {};
        if (::fstat(dirfd, &own) != 0) continue;
        if (taken == 1) {
            root_device = own.st_dev;
        } else if (own.st_dev != root_device) {
            continue;
        }
        for (const auto& entry : palvo_core::folder::list_open(dirfd, folder).entries) {
            const char* entry_name = entry.name.c_str();
            const unsigned char type = dirent_type(entry.type);
            if (type == DT_DIR) {
                if (level > kFilesDescendLevel) continue;
                path child = folder / entry_name;
                if (!is_mountpoint(child)) stack.emplace_back(std::move(child), level + 1);
                continue;
            }
            if (type != DT_REG && type != DT_UNKNOWN) continue;
            struct stat st {};
            if (::fstatat(dirfd, entry_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (level > kFilesDescendLevel) continue;
                path child = folder / entry_name;
                if (!is_mountpoint(child)) stack.emplace_back(std::move(child), level + 1);
                continue;
            }
            if (!S_ISREG(st.st_mode) || palvo_core::fs::logical_bytes(st) < min_size) continue;
            found.push_back(FileEntry{folder / entry_name, palvo_core::fs::logical_bytes(st),
                                      palvo_core::fs::allocated_bytes(st), millis_since_epoch(st)});
            if (found.size() > prune_above) {
                std::stable_sort(found.begin(), found.end(), by_size);
                found.resize(limit);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), by_size);
    if (found.size() > limit) found.resize(limit);
    return found;
}

}  // namespace palvo_engine::analyze
