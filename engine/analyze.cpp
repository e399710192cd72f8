// Storage analysis: visitors of the core's walks. One parallel walk per call
// gathers the totals of every level the size tree shows and sums what lies
// below them; the largest-files walk runs on the calling thread.
#include "engine/analyze.hpp"

#include <dirent.h>  // DT_* and IFTODT
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/bytes.hpp"
#include "core/file_time.hpp"
#include "core/folder.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "engine/notes.hpp"

namespace palvo_engine::analyze {

namespace {

using palvo_core::fail;
using palvo_core::PalvoError;
using palvo_core::bytes::saturating_add;
using palvo_core::fs::SizeInfo;
using palvo_core::model::ItemKind;
using std::filesystem::path;

struct Rec;

// The sums below a folder the tree may show, with the way from the walk's
// listing of it to its kept entries.
struct Inside : palvo_core::fs::WalkScope {
    Inside(Rec& r, std::uint32_t l) : rec(r), levels(l) {}
    Rec& rec;
    std::uint32_t levels;    // levels kept from here down, this one included
    std::vector<Rec*> slot;  // per entry listed: its record, null when not kept
};

// One entry met by the walk at a level the tree may show.
struct Rec {
    std::string name;
    unsigned char type = DT_UNKNOWN;  // DT_UNKNOWN when its status could not be read
    bool have_status = false;         // a file whose sizes below were read
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    // A mount point (a folder or a file bound there): never entered or counted.
    bool mount = false;
    // Folders only:
    bool opened = false;             // it could be opened for reading
    bool listed = false;             // its measured entries are in `entries`
    std::uint64_t count = 0;         // entries read in it
    std::vector<Rec> entries;        // the measured entries, in measuring order
    std::unique_ptr<Inside> inside;  // everything below it (not itself)
};

// Which of `names` are measured, in measuring order: all in listing order, or
// the first kMeasuredEntries by name when there are more.
std::vector<std::size_t> measured_order(const std::vector<std::string>& names) {
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (names.size() <= kMeasuredEntries) return order;
    const auto by_name = [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kMeasuredEntries),
                      order.end(), by_name);
    order.resize(kMeasuredEntries);
    return order;
}

// The visitor of the core's walk for one explore or expand call: folders down
// to the kept levels keep their measured entries, everything below is summed.
class Keeper : public palvo_core::fs::WalkVisitor {
  public:
    Keeper(const path& folder, Rec& root, const Progress& progress)
        : folder_(folder), root_(root), progress_(progress) {}

    void listed(palvo_core::fs::WalkScope& scope, const std::vector<std::string>& names) override {
        auto& inside = static_cast<Inside&>(scope);
        Rec& rec = inside.rec;
        const std::vector<std::size_t> order = measured_order(names);
        rec.listed = true;
        rec.count = names.size();
        rec.entries.resize(order.size());
        inside.slot.assign(names.size(), nullptr);
        for (std::size_t k = 0; k < order.size(); ++k) {
            rec.entries[k].name = names[order[k]];
            inside.slot[order[k]] = &rec.entries[k];
        }
        if (&rec != &root_) return;
        // Listed: the top's measuring phase begins.
        progress_.publish(palvo_core::progress::Phase{
            "storage", "measuring " + palvo_core::paths::pretty(folder_)});
        progress_.tick(0, rec.entries.size(), std::nullopt);
    }

    palvo_core::fs::WalkScope* entry(palvo_core::fs::WalkScope& scope, std::size_t index,
                                     const palvo_core::fs::ShownEntry& entry, bool& show) override {
        const auto& inside = static_cast<Inside&>(scope);
        Rec* rec = inside.slot[index];
        if (rec == nullptr) return nullptr;
        rec->type = entry.type;
        rec->mount = entry.mount;
        if (entry.status != nullptr) {
            rec->logical = palvo_core::fs::logical_bytes(*entry.status);
            rec->allocated = palvo_core::fs::allocated_bytes(*entry.status);
            rec->have_status = true;
        }
        if (entry.type != DT_DIR || !entry.opened || entry.mount) return nullptr;
        rec->opened = true;
        rec->inside = std::make_unique<Inside>(*rec, inside.levels - 1);
        show = inside.levels >= 2;
        return rec->inside.get();
    }

    void top_entry_done(std::size_t index) override {
        if (root_.inside->slot[index] == nullptr) return;
        const std::uint64_t n = done_.fetch_add(1, std::memory_order_relaxed) + 1;
        progress_.tick(n, root_.entries.size(), folder_ / root_.entries[n - 1].name);
    }

  private:
    const path& folder_;
    Rec& root_;
    const Progress& progress_;
    std::atomic<std::uint64_t> done_{0};
};

// Adds the totals of listed folders' kept entries into their parents, once
// every walk below has ended.
void settle(Rec& rec) {
    for (Rec& child : rec.entries) {
        if (child.type != DT_DIR || !child.opened) continue;
        settle(child);
        rec.inside->add(child.inside->below());
    }
}

// The figures that fs::measure gives for a folder entry of kind path.
SizeInfo folder_figures(const Rec& rec) {
    SizeInfo info;
    info.dirs = 1;
    if (rec.opened) {
        const SizeInfo below = rec.inside->below();
        info.logical = below.logical;
        info.allocated = below.allocated;
        info.files = below.files;
        info.dirs += below.dirs;
        info.unreadable = below.unreadable;
    } else {
        ++info.unreadable;
    }
    return info;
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
    root.inside = std::make_unique<Inside>(root, levels);
    Keeper keeper(folder, root, progress);
    const auto follow = link == RootLink::Follow ? palvo_core::folder::Follow::Links
                                                 : palvo_core::folder::Follow::NoLinks;
    auto opened = palvo_core::fs::visit_shown(folder, follow, *root.inside, keeper, cancel);
    if (!opened) return fail(opened.error());
    if (!*opened) {
        root.inside.reset();
        return root;
    }
    root.opened = true;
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
    } else if (rec.mount) {
        // A file bound here: what it shows lives elsewhere and counts nothing.
        node.is_dir = false;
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

// The visitor of the largest-files walk: the regular files of at least
// `min_size` bytes, the largest kept, folders taken down to level 12 and never
// a fixed mount-point path, at most `budget` folders read.
class LargestFiles : public palvo_core::fs::TreeVisitor {
  public:
    LargestFiles(std::size_t limit, std::uint64_t min_size, const Progress& progress,
                 std::uint64_t budget)
        : limit_(limit),
          prune_above_(limit > SIZE_MAX / 8 ? SIZE_MAX : limit * 8),
          min_size_(min_size),
          progress_(progress),
          budget_(budget) {}

    bool entering(const path& folder) override {
        if ((taken_ + 1) % 64 == 0) progress_.tick(taken_ + 1, std::nullopt, folder);
        if (taken_ == budget_) {
            progress_.publish(
                palvo_core::progress::Warning{palvo_engine::notes::folder_budget_spent(budget_)});
            stopped_ = true;
            return false;
        }
        ++taken_;
        return true;
    }

    bool entry(const path& folder, std::size_t depth, const std::string& name,
               const palvo_core::fs::ShownEntry& entry) override {
        if (entry.type == DT_DIR) {
            return depth <= kFilesDescendLevel && !is_mountpoint(folder / name);
        }
        const struct stat* st = entry.status;
        if (st == nullptr || !S_ISREG(st->st_mode) ||
            palvo_core::fs::logical_bytes(*st) < min_size_)
            return false;
        found_.push_back(FileEntry{folder / name, palvo_core::fs::logical_bytes(*st),
                                   palvo_core::fs::allocated_bytes(*st), millis_since_epoch(*st)});
        if (found_.size() > prune_above_) {
            std::stable_sort(found_.begin(), found_.end(), by_size);
            found_.resize(limit_);
        }
        return false;
    }

    [[nodiscard]] bool stopped() const { return stopped_; }

    // The files found, largest allocated size first (ties in the order found).
    std::vector<FileEntry> take() {
        std::stable_sort(found_.begin(), found_.end(), by_size);
        if (found_.size() > limit_) found_.resize(limit_);
        return std::move(found_);
    }

  private:
    static bool by_size(const FileEntry& a, const FileEntry& b) {
        return a.allocated > b.allocated;
    }

    std::size_t limit_;
    std::size_t prune_above_;
    std::uint64_t min_size_;
    const Progress& progress_;
    std::uint64_t budget_;
    std::uint64_t taken_ = 0;
    bool stopped_ = false;
    std::vector<FileEntry> found_;
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const Node& node) {
    j = nlohmann::ordered_json::object();
    j["path"] = palvo_core::paths::display(node.path);
    j["path_key"] = palvo_core::paths::key(node.path);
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
    j["path_key"] = palvo_core::paths::key(entry.path);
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
    const auto set_figures = [&node](const SizeInfo& info) {
        node.logical = info.logical;
        node.allocated = info.allocated;
        node.files = info.files;
        node.dirs = info.dirs;
        node.readable = info.unreadable == 0;
    };
    if (!node.is_dir) {
        set_figures(palvo_core::fs::measure(root, palvo_core::fs::kind_of(root)));
        node.complete = true;
        return node;
    }
    // A root that is a link to a folder is measured as the folder it names
    // (the path stays as asked); links below it are never followed.
    if (cancel.is_cancelled()) return fail(PalvoError::cancelled());
    auto rec = walk(root, std::max<std::uint32_t>(depth, 1), RootLink::Follow, cancel, progress);
    if (!rec) return fail(rec.error());
    set_figures(folder_figures(*rec));
    if (depth == 0) {
        node.complete = true;
        return node;
    }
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
    progress.publish(palvo_core::progress::Phase{"files", "collecting the largest files"});
    LargestFiles collector(limit, min_size, progress, folder_budget);
    if (collector.entering(root)) {
        palvo_core::fs::visit_tree(root, palvo_core::folder::Follow::Links, collector, cancel);
    }
    if (!collector.stopped() && cancel.is_cancelled()) return fail(PalvoError::cancelled());
    return collector.take();
}

}  // namespace palvo_engine::analyze
