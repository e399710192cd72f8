// Applications: the inventory, removal plans built from the leftover index,
// and plan removal between the platform's preparation and follow-up.
#include "engine/uninstall.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "core/scanned.hpp"
#include "core/unicode.hpp"
#include "engine/clean.hpp"
#include "engine/notes.hpp"

namespace palvo_engine::uninstall {

namespace {

using palvo_core::CleanupItem;
using palvo_core::fail;
using palvo_core::ItemKind;
using palvo_core::LockReason;
using palvo_core::PalvoError;
using palvo_core::progress::Note;
using palvo_core::progress::Phase;
using palvo_core::progress::Warning;
using std::filesystem::path;

// True when `p` is `base` or lies below it, letter case significant.
bool has_prefix(const path& base, const path& p) {
    // A root spelled in another letter case than the entry does not count as holding it, whereas
    // remove_plan finds the bundle among the removed paths with letter case ignored.
    return palvo_core::paths::is_at_or_inside(base, p, palvo_core::paths::CaseRule::Sensitive);
}

// Locking also deselects the item and throws away every note it had, so the last lock set is the
// one shown. A caller that wants to keep an earlier reason must test item.lock first, and a note
// that should stand beside the reason must be appended after the call.
void lock(CleanupItem& item, LockReason reason, palvo_core::Message note) {
    item.selected = false;
    item.lock = reason;
    item.notes = {std::move(note)};
}

// The library folders whose contents may be documents the user made.
std::optional<palvo_core::Message> documents_note(const std::string& text) {
    // The slashes on both sides make this match a whole folder name, and only for something below
    // it: ".../Library/Containers/com.example.notes" matches, while the Containers folder itself,
    // with no slash after it, does not.
    if (text.find("/Library/Containers/") != std::string::npos ||
        text.find("/Library/Group Containers/") != std::string::npos) {
        return notes::note(notes::kContainerDocuments);
    }
    if (text.find("/Library/Application Support/") != std::string::npos) {
        return notes::note(notes::kSupportDocuments);
    }
    return std::nullopt;
}

// A plan shows every refusal of the engine's judgement as protected, with
// its reason ("whitelisted" for an item the whitelist names itself).
void lock_if_refused(const Engine& engine, CleanupItem& item) {
    // An item without a verdict stays as it was. With one, lock replaces any earlier lock and its
    // notes, so the caller decides by the place of this call which reason wins.
    if (auto verdict = engine.judge(item)) lock(item, LockReason::Protected, verdict->said());
}

CleanupItem bundle_item(const Engine& engine, const AppInfo& app, bool system,
                        std::chrono::system_clock::time_point began) {
    CleanupItem item;
    item.path = palvo_core::paths::lexical_form(app.path);
    // Records which entry stands at the path now, so that the deletion can refuse a different one
    // put there between the plan and the removal.
    item.scanned = palvo_core::model::Scanned::of(item.path, began);
    item.label = app.name;
    item.rule_id = std::string(kBundleRuleId);
    const path parent = item.path.parent_path();
    // A path without a parent gets no anchor at all, rather than an empty one.
    if (!parent.empty()) item.anchors = {parent};
    item.kind = ItemKind::Path;
    item.category = Category::Leftovers;
    item.notes = {app.version
                      ? palvo_core::message::make("app-source-version", app.source, *app.version)
                      : palvo_core::message::make("app-source", app.source)};
    item.selected = true;
    // The first state that applies gives the reason: a system application that is also running
    // reads as a system application, and ownership is looked at only when neither holds. A sibling
    // install locks nothing here, because the other copy needs the shared leftovers and not this
    // bundle.
    if (system) {
        lock(item, LockReason::Protected, notes::note(notes::kSystemApp));
    } else if (app.running) {
        lock(item, LockReason::AppRunning, notes::note(notes::kQuitFirst));
    } else if (!writable_by_us(app.path, engine.ids)) {
        lock(item, LockReason::NotOwned, notes::note(notes::kNotOwned));
    }
    // A bundle the whitelist or the safety policy refuses is locked like a
    // leftover; a lock set above keeps its more telling note.
    if (!item.lock) lock_if_refused(engine, item);
    return item;
}

// Notes go out before warnings, each group in the report's own order, for the preparation and the
// follow-up alike.
void publish_report(const palvo_platform::LifecycleReport& report, const Progress& progress) {
    for (const auto& note : report.notes) progress.publish(Note{note});
    for (const auto& warning : report.warnings) progress.publish(Warning{warning});
}

}  // namespace

Result<std::vector<AppInfo>> scan_apps(const Engine& engine, palvo_platform::Measure measure,
                                       const Progress& progress, const CancelToken& cancel) {
    progress.publish(Phase{"apps", "reading the application inventory"});
    auto apps = engine.platform->list_apps(cancel, measure);
    // On an error the phase has been published already, but no count follows it.
    if (!apps) return fail(apps.error());
    progress.publish(Note{std::to_string(apps->size()) + " applications found"});
    return apps;
}

bool is_system_app(const AppInfo& app) {
    // The path is compared by components, so /System/Applications/Chess.app counts and
    // /SystemApps/Chess.app does not. The name must equal "Safari" as a whole: "Safari Helper" is
    // an ordinary application.
    return palvo_core::paths::depth_below("/System", app.path).has_value() ||
           palvo_core::unicode::ascii_equal_ignoring_case(app.source, "macOS Apps") ||
           palvo_core::unicode::ascii_equal_ignoring_case(app.name, "Safari");
}

// The bundle goes in first, then each match that survives the filters, with its locks, notes and
// the engine's verdict set in that order. Measuring needs the finished list, and sorting comes
// last because it depends on the measured sizes.
UninstallPlan build_plan(const Engine& engine, const AppInfo& app, const Progress& progress,
                         const CancelToken& cancel) {
    // What the plan judges, it judges as of its start.
    const auto began = std::chrono::system_clock::now();
    progress.publish(Phase{"plan", "looking for " + app.name + " leftovers"});
    UninstallPlan plan{.app = app, .items = {}, .warnings = {}};
    const bool system = is_system_app(app);
    if (system) plan.warnings.push_back(notes::note(notes::kSystemAppWarning));
    if (app.running) plan.warnings.push_back(notes::app_running_warning(app.name));
    if (app.has_sibling_install) plan.warnings.push_back(notes::note(notes::kSiblingWarning));
    plan.push(bundle_item(engine, app, system, began));

    // The same list feeds the index, the categories, the anchors and the matching note, so all
    // four speak of the same roots.
    const std::vector<palvo_platform::LeftoverRoot> roots = engine.platform->leftover_roots();
    const auto index = palvo_platform::LeftoverIndex::build(roots, cancel);
    progress.publish(
        Note{"indexed " + std::to_string(index.total) + " leftover candidates for " + app.name});
    const auto categories = category_index(roots);

    // The view points into app.bundle_id, which must stay unchanged while the index is asked.
    const std::optional<std::string_view> bundle_id =
        app.bundle_id ? std::optional<std::string_view>(*app.bundle_id) : std::nullopt;
    std::unordered_set<std::string> seen;
    for (const auto& match : index.match_app(bundle_id, app.name)) {
        const path p = palvo_core::paths::lexical_form(match.path);
        // Both directions are needed. An entry at or inside the bundle would list files the bundle
        // item already covers, and a folder around it would take the bundle along: for a bundle at
        // Stuff/Tool/com.example.tool, the match Stuff/Tool is dropped here.
        if (palvo_core::paths::depth_below(app.path, p) ||
            palvo_core::paths::depth_below(p, app.path))
            continue;
        const path name = p.filename();
        const std::string text_name = palvo_core::unicode::lossy_utf8(name.native());
        if (name.empty() || text_name.empty() || text_name == "." || text_name == "..") continue;
        // An entry that matched twice (by bundle id and by name, or under two
        // nested roots) is one leftover, listed once.
        if (!seen.insert(p.native()).second) continue;

        CleanupItem item;
        item.path = p;
        item.scanned = palvo_core::model::Scanned::of(p, began);
        item.label = describe(p);
        item.rule_id = std::string(kLeftoverRuleId);
        const palvo_platform::LeftoverRoot* anchor = nullptr;
        std::size_t anchor_depth = 0;
        // The deepest root that holds the entry becomes its anchor. With roots "Application
        // Support" and "Application Support/Vendor", the entry Vendor/Notes lies under both, and
        // the second wins with one component more. Of two roots equally deep, the earlier stays.
        for (const auto& root : roots) {
            if (!has_prefix(root.path, p)) continue;
            const std::size_t depth = palvo_core::paths::components(root.path).size();
            if (anchor == nullptr || depth > anchor_depth) {
                anchor = &root;
                anchor_depth = depth;
            }
        }
        item.anchors =
            anchor != nullptr ? std::vector<path>{anchor->path} : palvo_core::fs::default_anchors();
        item.kind = match.is_dir ? ItemKind::Path : ItemKind::File;
        item.category = Category::Leftovers;
        // Here the first root in order decides, not the deepest, so Vendor/Notes takes the
        // category of "Application Support" when that root is listed before Vendor. An entry no
        // root holds stays with Leftovers.
        for (const auto& [root_path, category] : categories) {
            if (has_prefix(root_path, p)) {
                item.category = category;
                break;
            }
        }
        item.selected = true;
        // This asks the roots and not the match, so an entry found through two roots over the same
        // folder is noted as matched by bundle id when either of them reads by id.
        const bool by_bundle_id = std::any_of(roots.begin(), roots.end(), [&p](const auto& root) {
            return root.match_by == palvo_platform::leftovers::MatchBy::BundleId &&
                   has_prefix(root.path, p);
        });
        if (by_bundle_id) {
            item.notes = {notes::note(notes::kMatchedBundleId)};
        } else if (app.bundle_id) {
            // Without a bundle id the name is the only way to match, so saying so would tell the
            // user nothing and the item stays without a note.
            item.notes = {notes::note(notes::kMatchedName)};
        }

        // The order is that of bundle_item, with the sibling install last: its lock applies to
        // leftovers alone, since the other copy may still use them.
        if (system) {
            lock(item, LockReason::Protected, notes::note(notes::kSystemApp));
        } else if (app.running) {
            lock(item, LockReason::AppRunning, notes::note(notes::kQuitFirst));
        } else if (app.has_sibling_install) {
            lock(item, LockReason::SharedWithOtherInstall, notes::note(notes::kSharedInstall));
        }
        // This must follow the locks, because lock would wipe the note. On a free item it takes
        // the place of the matching note, and on a locked one it stands second, after the reason.
        if (auto note = documents_note(palvo_core::paths::display(p))) {
            // A locked item keeps its reason first.
            if (!item.lock) item.notes.clear();
            item.notes.push_back(std::move(*note));
            plan.warnings.push_back(notes::documents_warning(palvo_core::paths::pretty(p)));
        }
        // Unlike for the bundle, the verdict is taken even when a lock is set, and it replaces
        // that lock and all notes: a whitelisted leftover of a running application reads
        // "whitelisted". The documents warning stays in the plan.
        lock_if_refused(engine, item);
        plan.push(std::move(item));
    }

    // Without a measuring pool the plan still stands, unmeasured.
    if (auto measured = measure_items(plan.items, MeasureNote::Replaced, cancel, progress)) {
        // A volume mounted at or inside a part: as the daily cleanup has it.
        for (std::size_t i = 0; i < plan.items.size(); ++i)
            clean::mark_mounts(engine, plan.items[i], (*measured)[i]);
    }
    // Items of equal size fall back to path order, so the list does not depend on the order in
    // which the index answered.
    std::stable_sort(plan.items.begin(), plan.items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) {
                         if (a.allocated != b.allocated) return a.allocated > b.allocated;
                         return palvo_core::paths::less(a.path, b.path);
                     });
    // std::unique drops only neighbours, so equal warnings must be brought together first.
    std::sort(plan.warnings.begin(), plan.warnings.end(), [](const auto& a, const auto& b) {
        return palvo_core::message::english(a) < palvo_core::message::english(b);
    });
    plan.warnings.erase(std::unique(plan.warnings.begin(), plan.warnings.end()),
                        plan.warnings.end());
    return plan;
}

Result<delete_::DeleteOutcome> remove_plan(const Engine& engine, const UninstallPlan& plan,
                                           DeleteMode mode, const Progress& progress,
                                           const CancelToken& cancel) {
    // The job holds its own copy of the items, so the caller's plan stays as it was.
    const delete_::DeleteJob job{
        .items = plan.items, .command = std::string(delete_::kUninstallCommand), .mode = mode};
    // Nothing is stopped for a removal that would remove nothing.
    if (job.removable().empty()) return fail(PalvoError::nothing_to_do());

    // Services are stopped before the first file goes, so that none runs on while its files are
    // being removed.
    const auto prepared = engine.platform->prepare_uninstall(plan.app);
    publish_report(prepared, progress);
    for (const auto& warning : plan.warnings) progress.publish(Warning{warning});
    if (!prepared.stopped.empty()) {
        progress.publish(
            Note{"stopped " + std::to_string(prepared.stopped.size()) + " background service(s)"});
    }

    // A deletion that fails as a whole ends here, without the follow-up, although the preparation
    // has already run.
    auto outcome = delete_::execute(engine, job, progress, cancel);
    if (!outcome) return fail(outcome.error());

    // The run's own record of what went, so that a history that could not be
    // written does not leave the receipts of a removed bundle behind.
    const std::vector<path>& removed = outcome->removed_paths;
    // Receipts and Homebrew are told only about an application that is gone.
    const bool bundle_removed = std::any_of(removed.begin(), removed.end(), [&plan](const path& p) {
        // The removed path may be spelled in other letter case than the inventory's, so Notes.app
        // and notes.app count as the same bundle.
        return palvo_core::paths::same_path(p, plan.app.path,
                                            palvo_core::paths::CaseRule::Insensitive);
    });
    // The list refers into outcome, so the follow-up has to use it before outcome is returned.
    if (bundle_removed)
        publish_report(engine.platform->finish_uninstall(plan.app, removed), progress);
    return outcome;
}

std::vector<std::pair<path, Category>> category_index(
    const std::vector<palvo_platform::LeftoverRoot>& roots) {
    std::vector<std::pair<path, Category>> out;
    out.reserve(roots.size());
    for (const auto& root : roots) {
        const auto parts = palvo_core::paths::components(root.path);
        // Only the last component is lowered for the comparisons below; the parent keeps its case
        // and is compared with case ignored. A root too short to have either yields an empty
        // string, which matches none of the names.
        const std::string last =
            parts.empty() ? std::string()
                          : palvo_core::unicode::to_lower(palvo_core::paths::display(parts.back()));
        const std::string parent =
            parts.size() < 2 ? std::string() : palvo_core::paths::display(parts[parts.size() - 2]);
        Category category = root.tag;
        // A ".cache" folder counts wherever it lies, but "Caches" and "Logs" only directly below a
        // folder named Library: /u/Library/Caches becomes AppCaches, while /u/Other/Caches keeps
        // its tag.
        if (last == ".cache" || (last == "caches" && palvo_core::unicode::ascii_equal_ignoring_case(
                                                         parent, "Library"))) {
            category = Category::AppCaches;
        } else if (last == "logs" &&
                   palvo_core::unicode::ascii_equal_ignoring_case(parent, "Library")) {
            category = Category::Logs;
        }
        out.emplace_back(root.path, category);
    }
    return out;
}

std::string describe(const path& p) {
    const auto parts = palvo_core::paths::components(p);
    const auto text = [](const path& part) {
        return palvo_core::unicode::lossy_utf8(part.native());
    };
    // The root directory is a component of its own, so "/x" has two and becomes "//x", while "/"
    // has one and stays "/". Only a path without any component gets to the last line.
    if (parts.size() >= 2) return text(parts[parts.size() - 2]) + "/" + text(parts.back());
    if (parts.size() == 1) return text(parts.back());
    return palvo_core::paths::pretty(p);
}

}  // namespace palvo_engine::uninstall
