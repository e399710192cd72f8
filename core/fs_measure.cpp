// Size measurement: the logical and allocated bytes below an item, counted on
// one thread or spread over a pool of measuring threads.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "core/fs_native.hpp"
#include "core/fs_walk.hpp"

namespace palvo_core::fs {

using namespace detail;  // the walk and the records these files share
using model::ItemKind;

namespace {

// A running tally of one walk, kept by one thread.
struct Tally {
    SizeInfo info;

    void add_file(const struct stat& st) {
        ++info.files;
        info.logical = bytes::saturating_add(info.logical, logical_bytes(st));
        info.allocated = bytes::saturating_add(info.allocated, allocated_bytes(st));
    }
    void add(const SizeInfo& other) {
        info.logical = bytes::saturating_add(info.logical, other.logical);
        info.allocated = bytes::saturating_add(info.allocated, other.allocated);
        info.files += other.files;
        info.dirs += other.dirs;
        info.unreadable += other.unreadable;
        info.mounts += other.mounts;
    }
};

// Counts one entry of the open folder `dirfd`; true for a folder to enter
// (counted here). `type` is the entry's d_type, which spares the status
// read of folders and links. A file that is a mount point (a file bound
// there) counts in `mounts` only: what it shows lives elsewhere.
bool count_entry(int dirfd, const char* name, unsigned char type, const Boundary& boundary,
                 Tally& tally) {
    if (type == DT_DIR) {
        ++tally.info.dirs;
        return true;
    }
    if (type == DT_LNK) return false;
    struct stat st {};
    bool outside = false;
    if (boundary.status_at(dirfd, name, st, outside) != 0) {
        ++tally.info.unreadable;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ++tally.info.dirs;
        return true;
    }
    if (S_ISLNK(st.st_mode)) return false;
    if (outside) {
        ++tally.info.mounts;
        return false;
    }
    tally.add_file(st);
    return false;
}

// The measuring walk. `hand_off(stack, name)` may take a subfolder to be
// measured elsewhere (true) instead of entering it here.
template <class HandOff>
struct MeasureOps {
    Tally& tally;
    HandOff hand_off;
    const Boundary& boundary;  // mount points are neither entered nor counted

    bool list(FolderStack& stack) {
        native::FolderReader reader(stack.fd());
        const char* name = nullptr;
        unsigned char type = DT_UNKNOWN;
        Level& level = stack.current();
        while (reader.next(name, type)) {
            if (count_entry(stack.fd(), name, type, boundary, tally))
                level.pending.emplace_back(name);
        }
        if (reader.error() != 0) ++tally.info.unreadable;
        return true;
    }
    bool enter(FolderStack& stack, const std::string& name) {
        if (hand_off(stack, name)) return true;
        if (stack.enter(name) != 0) {
            ++tally.info.unreadable;
        } else if (boundary.crossed_by(stack.fd(), stack.current().dev)) {
            stack.current().listed = true;  // a mount point: climbed out of unread
            ++tally.info.mounts;
        }
        return true;
    }
    bool leave(FolderStack& stack) {
        // A folder that cannot be climbed back to safely ends the walk; what
        // lies beyond it is not counted.
        if (stack.leave() == 0) return true;
        ++tally.info.unreadable;
        return false;
    }
};

// Measures everything below the open folder `fd` (taken over) into `tally`.
template <class HandOff>
void walk_measuring(Fd fd, Tally& tally, HandOff hand_off, const Boundary& boundary,
                    const CancelToken* cancel = nullptr) {
    int err = 0;
    auto stack = FolderStack::at(std::move(fd), err);
    if (!stack) {
        ++tally.info.unreadable;
        return;
    }
    MeasureOps<HandOff> ops{tally, std::move(hand_off), boundary};
    walk_tree(*stack, ops, cancel);
}

void walk_sequential(Fd fd, Tally& tally, const Boundary& boundary) {
    walk_measuring(
        std::move(fd), tally, [](FolderStack&, const std::string&) { return false; }, boundary);
}

// A walk that hands subfolders to other threads of the current task arena
// as opened folders. `spare` bounds how many may wait for a thread at once
// (it is shared by every walk of one call), and so the descriptors waiting
// work holds; when none is spare, or the process is out of descriptors, the
// walk goes on depth first on its own thread.
class ParallelWalk {
  public:
    ParallelWalk(std::atomic<int>& spare, const CancelToken* cancel, const Boundary& boundary)
        : spare_(spare), cancel_(cancel), boundary_(boundary) {}

    // Walks the folder `fd` and everything below it; blocks until all of it is done.
    void run(Fd fd, Tally& tally) {
        walk(std::move(fd));
        group_.wait();
        const std::lock_guard lock(mutex_);
        tally.add(total_.info);
    }

  private:
    void walk(Fd fd) {
        Tally local;
        walk_measuring(
            std::move(fd), local,
            [this](FolderStack& stack, const std::string& name) { return hand_off(stack, name); },
            boundary_, cancel_);
        const std::lock_guard lock(mutex_);
        total_.add(local.info);
    }

    bool hand_off(FolderStack& stack, const std::string& name) {
        if (spare_.load(std::memory_order_relaxed) <= 0) return false;
        if (spare_.fetch_sub(1, std::memory_order_relaxed) <= 0) {
            spare_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // A folder that cannot be opened here is left to the walk, which
        // counts it or waits for descriptors.
        Fd child(open_dir_at(stack.fd(), name.c_str()));
        struct stat st {};
        if (!child.valid() || ::fstat(child.get(), &st) != 0) {
            spare_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (boundary_.crossed_by(child.get(), st.st_dev)) {
            spare_.fetch_add(1, std::memory_order_relaxed);
            const std::lock_guard lock(mutex_);
            ++total_.info.mounts;
            return true;  // a mount point: not entered
        }
        group_.run([this, fd = std::make_shared<Fd>(std::move(child))] {
            walk(std::move(*fd));
            spare_.fetch_add(1, std::memory_order_relaxed);
        });
        return true;
    }

    std::atomic<int>& spare_;
    const CancelToken* cancel_;
    const Boundary& boundary_;
    oneapi::tbb::task_group group_;
    std::mutex mutex_;
    Tally total_;
};

// measure(), with the folder walk given.
template <class WalkFolder>
SizeInfo measure_with(const path& p, ItemKind kind, WalkFolder&& walk_folder,
                      native::Probe probe = native::Probe::System) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return SizeInfo{.logical = logical_bytes(st), .files = 1};
    // A path that is itself a mount point shows what belongs to its volume.
    if (is_mount_point(p)) {
        return SizeInfo{.dirs = kind == ItemKind::Path && S_ISDIR(st.st_mode) ? 1U : 0U,
                        .mounts = 1};
    }
    if (kind == ItemKind::File || !S_ISDIR(st.st_mode)) {
        return SizeInfo{.logical = logical_bytes(st), .allocated = allocated_bytes(st), .files = 1};
    }
    Tally tally;
    if (kind == ItemKind::Path) tally.info.dirs = 1;
    Fd fd(open_waiting([&] { return ::open(p.c_str(), kDirFlags); }));
    struct stat own {};
    if (!fd.valid() || ::fstat(fd.get(), &own) != 0) {
        ++tally.info.unreadable;
        return tally.info;
    }
    // What is mounted below belongs to its own volume: removing the item
    // never takes it, so it is no part of the item's size.
    const Boundary boundary = Boundary::of(fd.get(), own.st_dev, probe);
    walk_folder(std::move(fd), tally, boundary);
    return tally.info;
}

// How many folders may wait for a thread during one measuring call.
constexpr int kWaitingFolders = 64;

// A private arena of walking threads for one call.
struct Pool {
    // The library keeps no more workers than processors unless told; on a
    // small machine the pool would otherwise stay below its threads.
    std::optional<oneapi::tbb::global_control> widen;
    std::optional<oneapi::tbb::task_arena> arena;

    Result<void> start(std::size_t threads) {
        try {
            if (threads > static_cast<std::size_t>(oneapi::tbb::info::default_concurrency())) {
                widen.emplace(oneapi::tbb::global_control::max_allowed_parallelism, threads);
            }
            arena.emplace(static_cast<int>(threads));
            arena->initialize();
        } catch (const std::exception&) {
            try {
                arena.emplace();
                arena->initialize();
            } catch (const std::exception& e) {
                return fail(PalvoError::other(
                    std::string("could not start the measuring threads: ") + e.what()));
            }
        }
        return {};
    }
};

// The walk of one visit_shown call: shown folders are listed here and told to
// the visitor; everything below the others is measured by ParallelWalk on the
// same threads.
class VisitingWalk {
  public:
    VisitingWalk(WalkVisitor& visitor, const CancelToken& cancel, Boundary boundary)
        : visitor_(visitor), cancel_(cancel), boundary_(std::move(boundary)) {}

    // The entries of the open folder `dirfd`, shown to the visitor, with the
    // names they were shown with.
    std::vector<Listed> show(int dirfd, WalkScope& scope) {
        Tally direct;
        std::vector<Listed> listed = list_shown(dirfd, boundary_, direct.info.unreadable);
        std::vector<std::string> names;
        names.reserve(listed.size());
        for (const Listed& one : listed) names.push_back(one.name);
        visitor_.listed(scope, names);
        scope.add(direct.info);
        return listed;
    }

    // Shows the open folder and walks everything below it.
    void show_below(Fd dir, WalkScope& scope, oneapi::tbb::task_group& group) {
        if (cancel_.is_cancelled()) return;
        std::vector<Listed> listed = show(dir.get(), scope);
        Tally direct;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            look(dir.get(), listed[i], i, scope, direct, group);
        }
        scope.add(direct.info);
    }

    // Counts the entry `index` of the shown folder `dirfd` into `direct`,
    // tells the visitor, and walks a folder below it elsewhere.
    void look(int dirfd, Listed& one, std::size_t index, WalkScope& scope, Tally& direct,
              oneapi::tbb::task_group& group) {
        ShownEntry shown{.type = one.type};
        if (one.type == DT_DIR) {
            ++direct.info.dirs;
            Fd child(open_dir_at(dirfd, one.name.c_str()));
            if (!child.valid()) {
                ++direct.info.unreadable;
                bool show = false;
                visitor_.entry(scope, index, shown, show);
                return;
            }
            shown.opened = true;
            struct stat st {};
            shown.mount =
                ::fstat(child.get(), &st) != 0 || boundary_.crossed_by(child.get(), st.st_dev);
            bool show = false;
            WalkScope* inner = visitor_.entry(scope, index, shown, show);
            if (shown.mount) return;
            WalkScope& into = inner != nullptr ? *inner : scope;
            dispatch(group,
                     [this, &into, show, &group, d = std::make_shared<Fd>(std::move(child))] {
                         if (show) {
                             show_below(std::move(*d), into, group);
                         } else {
                             measure(std::move(*d), into);
                         }
                     });
            return;
        }
        if (one.type != DT_LNK) {
            if (!read_status(dirfd, boundary_, one)) {
                ++direct.info.unreadable;
                shown.type = DT_UNKNOWN;
            } else if (one.mount) {
                // A file bound here: shown as a mount point, never counted.
                ++direct.info.mounts;
                shown.mount = true;
            } else {
                direct.add_file(one.status);
                shown.status = &one.status;
            }
        }
        bool show = false;
        visitor_.entry(scope, index, shown, show);
    }

    // Walks the entries of the top folder, each with everything below it as
    // a task of its own, telling the visitor as each is done.
    void top(int dirfd, std::vector<Listed>& listed, WalkScope& scope) {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<std::size_t>(0, listed.size(), 1),
            [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    if (cancel_.is_cancelled()) continue;
                    oneapi::tbb::task_group group;
                    Tally direct;
                    look(dirfd, listed[i], i, scope, direct, group);
                    group.wait();
                    scope.add(direct.info);
                    visitor_.top_entry_done(i);
                }
            },
            oneapi::tbb::simple_partitioner());
    }

  private:
    // Everything below a folder that is not shown, by the measuring walk.
    void measure(Fd dir, WalkScope& into) {
        Tally tally;
        ParallelWalk(spare_, &cancel_, boundary_).run(std::move(dir), tally);
        into.add(tally.info);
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

    WalkVisitor& visitor_;
    const CancelToken& cancel_;
    Boundary boundary_;
    std::atomic<int> spare_{kWaitingFolders};
};

// On a cold cache the walk mostly waits on the disk: each thread has one
// folder listing or status read in flight at a time, so a visiting walk runs
// with this many threads per measuring thread. Warm, the extra threads cost
// nothing measurable; each adds little memory (its stack as far as used).
constexpr std::size_t kThreadsPerMeasuringThread = 4;

}  // namespace

std::uint64_t allocated_bytes(const struct stat& st) {
    if (st.st_blocks <= 0) return 0;
    const auto count = static_cast<std::uint64_t>(st.st_blocks);
    return count > UINT64_MAX / 512 ? UINT64_MAX : count * 512;
}

std::uint64_t logical_bytes(const struct stat& st) {
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void WalkScope::add(const SizeInfo& info) {
    const std::lock_guard lock(mutex_);
    Tally tally{below_};
    tally.add(info);
    below_ = tally.info;
}

SizeInfo WalkScope::below() const {
    const std::lock_guard lock(mutex_);
    return below_;
}

std::size_t walk_threads() { return measure_threads() * kThreadsPerMeasuringThread; }

Result<bool> visit_shown(const path& top, folder::Follow follow, WalkScope& scope,
                         WalkVisitor& visitor, const CancelToken& cancel) {
    Fd dir = open_top(top, follow);
    struct stat own {};
    if (!dir.valid() || ::fstat(dir.get(), &own) != 0) return false;
    VisitingWalk walk(visitor, cancel, Boundary::of(dir.get(), own.st_dev));
    std::vector<Listed> listed = walk.show(dir.get(), scope);
    Pool pool;
    if (auto started = pool.start(walk_threads()); !started) return fail(started.error());
    try {
        pool.arena->execute([&] { walk.top(dir.get(), listed, scope); });
    } catch (const std::exception& e) {
        return fail(PalvoError::other(std::string("measuring failed: ") + e.what()));
    }
    return true;
}

SizeInfo measure(const path& p, ItemKind kind) { return detail::measure_probed(p, kind, {}); }

SizeInfo detail::measure_probed(const path& p, ItemKind kind, native::Probe probe) {
    return measure_with(
        p, kind,
        [](Fd fd, Tally& tally, const Boundary& boundary) {
            walk_sequential(std::move(fd), tally, boundary);
        },
        probe);
}

SizeInfo detail::measure_at(int dirfd, const char* name, const Boundary& boundary) {
    struct stat st {};
    bool outside = false;
    if (boundary.status_at(dirfd, name, st, outside) != 0) return {};
    if (S_ISLNK(st.st_mode)) return SizeInfo{.logical = logical_bytes(st), .files = 1};
    if (outside) return SizeInfo{.dirs = S_ISDIR(st.st_mode) ? 1U : 0U, .mounts = 1};
    if (!S_ISDIR(st.st_mode))
        return SizeInfo{.logical = logical_bytes(st), .allocated = allocated_bytes(st), .files = 1};
    Tally tally;
    tally.info.dirs = 1;
    // The folder opened must be the one judged: another put in its place
    // meanwhile is not measured.
    Fd fd(open_waiting([&] { return ::openat(dirfd, name, kDirFlags); }));
    struct stat own {};
    if (!fd.valid() || ::fstat(fd.get(), &own) != 0 || own.st_dev != st.st_dev ||
        own.st_ino != st.st_ino) {
        ++tally.info.unreadable;
        return tally.info;
    }
    walk_sequential(std::move(fd), tally, boundary);
    return tally.info;
}

std::size_t measure_threads_for(std::optional<std::size_t> reported) {
    if (!reported || *reported == 0) return 4;
    return std::clamp<std::size_t>(*reported, 4, 16);
}

std::size_t measure_threads() {
    // The default concurrency of the parallel library honours the process's
    // processor affinity where the system has one.
    const int reported = oneapi::tbb::info::default_concurrency();
    return measure_threads_for(reported > 0
                                   ? std::optional<std::size_t>(static_cast<std::size_t>(reported))
                                   : std::nullopt);
}

Result<std::vector<SizeInfo>> measure_all(const std::vector<MeasureJob>& jobs,
                                          const CancelToken& cancel, const Progress& progress) {
    std::vector<SizeInfo> results(jobs.size());
    Pool pool;
    if (auto started = pool.start(measure_threads()); !started) return fail(started.error());
    const std::uint64_t total = jobs.size();
    std::atomic<std::uint64_t> done{0};
    std::atomic<int> spare{kWaitingFolders};
    try {
        pool.arena->execute([&] {
            oneapi::tbb::parallel_for(
                oneapi::tbb::blocked_range<std::size_t>(0, jobs.size(), 1),
                [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        if (cancel.is_cancelled()) continue;
                        const path& p = jobs[i].first;
                        results[i] = measure_with(
                            p, jobs[i].second,
                            [&spare](Fd fd, Tally& tally, const Boundary& boundary) {
                                ParallelWalk(spare, nullptr, boundary).run(std::move(fd), tally);
                            });
                        const std::uint64_t n = done.fetch_add(1, std::memory_order_relaxed) + 1;
                        progress.tick(n, total, jobs[n - 1].first);
                    }
                },
                oneapi::tbb::simple_partitioner());
        });
    } catch (const std::exception& e) {
        return fail(PalvoError::other(std::string("measuring failed: ") + e.what()));
    }
    return results;
}

bool is_mount_point(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return false;
    struct stat holder {};
    if (::fstat(opened->parent.get(), &holder) != 0) return false;
    struct stat own {};
    bool outside = false;
    return Boundary::of(opened->parent.get(), holder.st_dev)
                   .status_at(opened->parent.get(), opened->leaf.c_str(), own, outside) == 0 &&
           outside;
}

ItemKind kind_of(const path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return ItemKind::Path;
    return ItemKind::File;
}

}  // namespace palvo_core::fs
