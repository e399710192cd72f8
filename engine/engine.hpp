// The context of one engine operation (settings, rules, whitelist, platform,
// safety policy) and the small checks that the scanners and the deletion share.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "core/glob.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "core/safety.hpp"
#include "core/settings.hpp"
#include "platform/platform.hpp"
#include "rules/expand.hpp"
#include "rules/ruleset.hpp"

namespace palvo_engine {

using palvo_core::CleanupItem;
using palvo_core::Result;
using std::filesystem::path;

// The user ids of a process: the effective one decides system access, the
// real one decides ownership.
struct UserIds {
    std::uint32_t euid = 0;
    std::uint32_t uid = 0;

    // geteuid() and getuid() of this process.
    [[nodiscard]] static UserIds current();
    [[nodiscard]] bool is_root() const { return euid == 0; }

    friend bool operator==(const UserIds&, const UserIds&) = default;
};

// Where the Trash folders of a path lie (the volume's and the home one).
using TrashRootsFor = std::function<palvo_core::fs::TrashRoots(const path&)>;

// Why an item may not be removed, and what the window says of it.
struct Judgement {
    palvo_core::LockReason lock = palvo_core::LockReason::Protected;
    // The note that says why; none when the lock says it all (an item the
    // whitelist names itself), so that the item keeps the note it has.
    std::optional<palvo_core::Message> note;

    // The reason as a message: the note, else "whitelisted".
    [[nodiscard]] palvo_core::Message said() const;
    // Its English.
    [[nodiscard]] std::string reason() const;
    // Locks the item with this verdict: unselected, this lock, and this note
    // in place of the item's own when there is one.
    void apply_to(CleanupItem& item) const;
    friend bool operator==(const Judgement&, const Judgement&) = default;
};

// What an engine would otherwise take from the running process. Each member
// left empty takes the real value; tests replace what they need.
struct EngineOptions {
    std::unique_ptr<palvo_platform::Platform> platform;  // empty: palvo_platform::current()
    std::optional<UserIds> ids;                          // empty: UserIds::current()
    palvo_rules::CommandCache* commands = nullptr;       // empty: the process-wide cache
    TrashRootsFor trash_roots;                           // empty: TrashRoots::for_path
};

// Everything one scan, plan or deletion works against. Built at the start of a
// request on the thread that runs it and dropped at its end; it is never
// shared between threads and nothing in it is written back. The fields are
// the request's own copies and may be read freely by the engine's modules.
class Engine {
  public:
    palvo_core::Settings config;
    palvo_core::SafetyPolicy policy;
    palvo_rules::RuleSet rule_set;
    std::vector<palvo_core::glob::Glob> whitelist_globs;
    std::vector<std::string> load_errors;
    // Set when the settings file exists but could not be read: the lock note
    // of every item, since what the user protected is unknown.
    std::optional<palvo_core::Message> settings_unknown;
    std::unique_ptr<palvo_platform::Platform> platform;
    UserIds ids;

    // Loads the settings file and builds the engine from it, as with_settings
    // does; a file that exists but cannot be read gives the defaults, its
    // warning and `settings_unknown`. Never fails; reads the settings and rule
    // files and asks the platform for its volumes.
    [[nodiscard]] static Engine create(EngineOptions options = {});
    // The engine for settings already loaded: the rule set of those settings,
    // their whitelist, the user policy (the system policy when the effective
    // user id is 0) refusing every volume root, raw mount point and protected
    // prefix the platform names. Never fails; a volume list that cannot be
    // read only leaves its volumes out.
    [[nodiscard]] static Engine with_settings(palvo_core::Settings settings,
                                              std::vector<std::string> load_errors,
                                              EngineOptions options = {});

    // The one verdict on an item that every scan, plan and removal asks for,
    // in this order: while `settings_unknown` is set, protected with its note;
    // whitelisted when a pattern matches the item (no note) or an entry inside
    // it (the note of whitelist_hit); protected with the safety policy's
    // refusal against the item's anchors (the standard anchors when it has
    // none), in the window's words (notes::refusal); not owned when its folder
    // does not let the real user take it out (fs::folder_keeping, with
    // notes::folder_keeps). None when all agree.
    // Searches the whitelist once; reads the file system for the link tests.
    [[nodiscard]] std::optional<Judgement> judge(const CleanupItem& item) const;
    // judge's reason (Judgement::said); none when it finds none.
    [[nodiscard]] std::optional<palvo_core::Message> block_reason(const CleanupItem& item) const;
    // True when a whitelist pattern of the settings matches the path.
    [[nodiscard]] bool is_whitelisted(const path& p) const;
    // Why removing the item would take something the whitelist protects: none
    // when it is free; a note of no code when a pattern matches the item itself;
    // otherwise a note naming a protected entry that lies inside the item (a
    // real folder of kind path or contents) as the disk holds it now, or the
    // pattern when the folder is too large to search. A pattern whose plain
    // part decides (an exact path, a prefix ending in "*") costs at most one
    // status or one listing; others walk the folder, within a budget.
    [[nodiscard]] std::optional<palvo_core::Message> whitelist_hit(const CleanupItem& item) const;
    // The cache that resolves the commands named in rule patterns.
    [[nodiscard]] palvo_rules::CommandCache& commands() const { return *commands_; }
    // The Trash folders that a removal of `p` uses.
    [[nodiscard]] palvo_core::fs::TrashRoots trash_roots_for(const path& p) const;

  private:
    Engine() = default;

    palvo_rules::CommandCache* commands_ = nullptr;
    TrashRootsFor trash_roots_;
};

// The lock note of every item while the settings file at `file` cannot be
// read for `reason`: why, and how to mend it.
[[nodiscard]] palvo_core::Message settings_unknown_note(const path& file, std::string_view reason);

// Whether the user may remove `p`: always for the effective user id 0;
// otherwise when the path (not following a link) is owned by the real user id
// with the owner-write bit, and, when the path is missing or a symbolic link,
// the same for its parent folder (following links). Never fails: what cannot
// be examined gives false.
[[nodiscard]] bool writable_by_us(const path& p, UserIds ids);
// The same for this process's user ids.
[[nodiscard]] bool writable_by_us(const path& p);

// Sorts the items by paths::less (stably) and drops
// every item lying strictly inside another item of the list; items with equal
// paths are all kept.
void drop_nested_duplicates(std::vector<CleanupItem>& items);

// Days since the path's last modification (its own status, not following a
// link), as a fraction; none when the status or the time cannot be read, or
// the time lies after `now`.
[[nodiscard]] std::optional<double> age_days(const path& p,
                                             std::chrono::system_clock::time_point now);
[[nodiscard]] std::optional<double> age_days(const path& p);

// "1,234 files" or "3 files · 2 folders" for a measured item.
[[nodiscard]] palvo_core::Message size_note(const palvo_core::fs::SizeInfo& size);

// How measuring writes an item's note.
enum class MeasureNote {
    // Only an item without a note gets one: notes::unreadable, else the
    // size_note of an item with files.
    WhenNone,
    // notes::unreadable joined after the note the item has.
    Appended,
    // notes::unreadable in place of the note the item has.
    Replaced,
};

// Measures the items in one parallel pass (fs::measure_all with the cancel
// token and progress), setting each one's size, allocated size, count of
// entries that could not be read (`unreadable`, from the measurement, never
// from a note's words) and note as `note` says. Items not measured after a
// cancellation keep 0. Answers the measurements, one per item in item order
// (what was mounted inside an item is in none of its figures; `mounts` says
// whether anything was). Fails when no measuring pool can be started or it
// answers for another number of items. Blocks.
[[nodiscard]] Result<std::vector<palvo_core::fs::SizeInfo>> measure_items(
    std::vector<CleanupItem>& items, MeasureNote note, const palvo_core::CancelToken& cancel,
    const palvo_core::Progress& progress);

}  // namespace palvo_engine
