// Building the interface's records and writing them as JSON.
#include "desktop/views.hpp"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <variant>

#include "core/ledger_running.hpp"
#include "core/ledger_summary.hpp"
#include "core/message.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "engine/removal.hpp"
#include "webview/args.hpp"

namespace palvo_desktop_lib::app {

namespace {

namespace paths = palvo_core::paths;
namespace removal = palvo_engine::removal;

// An empty optional becomes JSON null instead of dropping its key, so a view's object has the same
// keys whether or not a value is there. Both branches are built as Json because the conditional
// needs one common type.
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// One member of a view's JSON object. Its value is taken by the object, not
// copied: a scan's list of items is megabytes of JSON.
struct Member {
    Member(std::string_view k, Json v) : key(k), value(std::move(v)) {}
    // A view, not a copy: the text behind it must live until object_of has put the key into the
    // object. The callers here pass string literals, which live for the whole program.
    std::string_view key;
    mutable Json value;  // moved from by object_of (a braced list's elements are const)
};

// A view as a JSON object: its members under their keys, in the given order
// (each key once).
Json object_of(std::initializer_list<Member> members) {
    Json j = Json::object();
    // The ordered object is stored as a vector of pairs. Reaching that storage lets members be
    // appended directly, without the search for an existing key that a normal insert makes. A key
    // given twice would therefore be written twice.
    auto& object = j.get_ref<Json::object_t&>();
    object.reserve(members.size());
    for (const Member& member : members) object.emplace_back(member.key, std::move(member.value));
    return j;
}

// A locked item does not count even when its selected flag is set. The item's view still carries
// both values as they are, so a count of the raw flags can be higher than this one.
bool counts_as_selected(const CleanupItem& item) { return item.selected && !item.lock; }

// The views of the items, counting the selected ones into `selected_count`.
std::vector<CleanupItemView> item_views(const std::vector<CleanupItem>& items,
                                        std::uint64_t& selected_count) {
    std::vector<CleanupItemView> views;
    views.reserve(items.size());
    for (const CleanupItem& item : items) {
        views.push_back(CleanupItemView::from(item));
        // Adds to the caller's counter and does not reset it, so the counter must start at zero.
        // Both callers pass the field of a view they have just made. With three items flagged as
        // selected and one of those locked, it grows by 2.
        if (counts_as_selected(item)) ++selected_count;
    }
    return views;
}

Json coded_json(const std::vector<CodedText>& list) {
    // Starting from an array matters for an empty list: a default Json is null, and with nothing
    // pushed it would stay null instead of [].
    Json out = Json::array();
    for (const auto& coded : list) out.push_back(coded);
    return out;
}

// A deletion's skipped items with their codes.
Json skipped_json(const std::vector<SkippedView>& skipped) {
    // Built by hand because the to_json of SkippedView writes three keys and leaves out the code
    // and the subject. Converting the vector directly would lose both from a deletion's answer. An
    // empty code or subject is written as an empty string, while a reason without a message code
    // becomes null.
    Json list = Json::array();
    for (const auto& v : skipped) {
        list.push_back(
            object_of({{"path", v.path},
                       {"reason", v.reason},
                       {"code", v.code},
                       {"subject", v.subject},
                       {"reasonCode", v.said.code.empty() ? Json(nullptr) : Json(v.said)}}));
    }
    return list;
}

// The cap that SettingsPatch::apply_to puts on the minimum age. A larger value is lowered, not
// refused: 5000 is stored as 3650.
constexpr std::uint64_t kMaxPurgeMinAgeDays = 3650;
// The number of members is tied to four places that must change together: the fields of
// SettingsPatch, the cases of read_patch_member, the keys in kPatchKeys and the "6 elements"
// spelled out in the error text of SettingsPatch::read.
constexpr std::size_t kPatchMembers = 6;

// Reads one member of a patch: null (and, for the object form, absence) is "unchanged".
template <class T>
std::expected<std::optional<T>, std::string> read_member(const Json& value) {
    return webview::ArgReader<std::optional<T>>::read(value);
}

// The delete mode has its own reader in the core model, which yields a plain mode. Null is
// therefore caught first and turned into an empty optional, meaning "unchanged", and the reader's
// error text is passed on as it is.
std::expected<std::optional<DeleteMode>, std::string> read_mode_member(const Json& value) {
    if (value.is_null()) return std::optional<DeleteMode>{};
    auto mode = palvo_core::model::read_delete_mode(value);
    if (!mode) return std::unexpected(mode.error());
    return std::optional<DeleteMode>(*mode);
}

// Member i (declaration order) of a patch, from its JSON value.
std::expected<void, std::string> read_patch_member(SettingsPatch& patch, std::size_t index,
                                                   const Json& value) {
    // Stores a read result in its field or hands back its error. On an error the field is left
    // untouched. A successful read of null moves an empty optional into the field, which apply_to
    // later takes as "keep the setting".
    auto store = [](auto& field, auto read) -> std::expected<void, std::string> {
        if (!read) return std::unexpected(read.error());
        field = std::move(*read);
        return {};
    };
    // The index is the contract between three orders: the array form of a patch, kPatchKeys and
    // these cases. Each case also fixes the type the value is read as, so a wrong index would
    // either fail on the type or fill the wrong setting.
    switch (index) {
        case 0:
            return store(patch.delete_mode, read_mode_member(value));
        case 1:
            return store(patch.language, read_member<std::string>(value));
        case 2:
            return store(patch.show_allocated, read_member<bool>(value));
        case 3:
            return store(patch.purge_min_age_days, read_member<std::uint64_t>(value));
        case 4:
            return store(patch.history_keep, read_member<std::uint64_t>(value));
        case 5:
            return store(patch.setup_reviewed, read_member<bool>(value));
        // Not reached from SettingsPatch::read, whose loops stop below kPatchMembers. An index
        // past the last member would change nothing and report success.
        default:
            return {};
    }
}

// The key at position i names the member that read_patch_member stores for i. Swapping two keys
// here would send their values to each other's settings in the object form, while the array form,
// which does not use the keys, would go on working.
constexpr std::string_view kPatchKeys[kPatchMembers] = {
    "deleteMode", "language", "showAllocated", "purgeMinAgeDays", "historyKeep", "setupReviewed"};

}  // namespace

std::string_view wire_name(JobKind kind) {
    // Without a default case, a compiler that warns about unhandled enumerators can point here
    // when a kind is added to JobKind.
    switch (kind) {
        case JobKind::Cleanup:
            return "cleanup";
        case JobKind::Purge:
            return "purge";
        case JobKind::Delete:
            return "delete";
        case JobKind::Apps:
            return "apps";
        case JobKind::Plan:
            return "plan";
        case JobKind::Storage:
            return "storage";
        case JobKind::Files:
            return "files";
    }
    // Reached only by a value that matches no enumerator, and needed so that the function returns
    // something on that path too.
    return "cleanup";
}

ProgressView ProgressView::from_event(std::string job_id, JobKind kind,
                                      const palvo_core::Event& event) {
    namespace pr = palvo_core::progress;
    // Each event fills just the fields it has. The others stay empty and are written as null by
    // to_json, so a reader tells the events apart by the event name, not by which keys exist.
    ProgressView view;
    view.job_id = std::move(job_id);
    view.kind = kind;
    std::visit(
        [&view](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // The choice is made at compile time because the event types have different members: a
            // branch for another type would not compile for this one if it were an ordinary if.
            if constexpr (std::is_same_v<E, pr::Phase>) {
                view.event = "phase";
                view.phase = e.id;
                view.detail = e.detail;
            } else if constexpr (std::is_same_v<E, pr::Tick>) {
                view.event = "tick";
                view.done = e.done;
                view.total = e.total;
                // A tick may come without a current path; the subject then stays empty and is
                // written as null.
                if (e.current) view.subject = paths::pretty(*e.current);
            } else if constexpr (std::is_same_v<E, pr::Bucket>) {
                view.event = "bucket";
                // Three values are packed into the one detail text as slug, count and bytes with
                // colons between them. For a slug "logs" with 3 items of 4096 bytes the text is
                // "logs:3:4096". Whoever reads the event has to split it in this order.
                view.detail = std::string(e.category.slug()) + ":" + std::to_string(e.count) + ":" +
                              std::to_string(e.bytes.value);
            } else if constexpr (std::is_same_v<E, pr::Deleted>) {
                view.event = "deleted";
                view.detail = paths::pretty(e.path);
                view.freed = e.freed;
            } else if constexpr (std::is_same_v<E, pr::Note>) {
                view.event = "note";
                view.detail = e.text;
            } else {
                // Makes the last branch exact. If the event variant gains another type, the build
                // stops here instead of that type being treated as a warning.
                static_assert(std::is_same_v<E, pr::Warning>);
                view.event = "warning";
                view.detail = e.text;
                // The plain text stays in the detail as well, so a warning that was not made as a
                // message can still be shown.
                view.message = e.coded;
            }
        },
        event);
    return view;
}

CleanupItemView CleanupItemView::from(const CleanupItem& item) {
    CleanupItemView v;
    v.path = paths::display(item.path);
    v.display_path = item.display_path();
    v.kind = item.kind;
    v.size = item.size;
    v.allocated = item.allocated;
    // Takes the same number as the allocated size, so the keys "onDisk" and "allocated" agree in
    // every item view made here.
    v.on_disk = item.allocated;
    v.category = item.category;
    v.label = item.label;
    v.rule_id = item.rule_id;
    v.selected = item.selected;
    v.lock = item.lock;
    // The joined text and the separate notes both come from the same item, so the view can be read
    // as one sentence or part by part.
    v.note = item.note_text();
    v.notes = item.notes;
    return v;
}

ScanView scan_view(std::string scan_id, const ScanReport& report, std::uint64_t elapsed_ms) {
    ScanView view;
    view.scan_id = std::move(scan_id);
    // Fills the items and, through the reference, the selected count in the same pass. The count
    // is still zero here because the view is new.
    view.items = item_views(report.items, view.selected_count);
    // The totals are taken from the report's items together, not by adding up the views. A plain
    // sum would count a file twice when both it and its folder are listed: a folder of 100 bytes
    // holding a listed file of 40 gives 100, not 140.
    const removal::Totals totals = removal::totals(report.items);
    view.total = totals.outermost;
    view.total_selected = totals.selected;
    view.unreadable = report.unreadable_items();
    view.elapsed_ms = elapsed_ms;
    return view;
}

DeleteResultView DeleteResultView::from_parts(
    CleanSummary summary, const std::vector<std::pair<std::filesystem::path, std::string>>& skipped,
    std::vector<std::string> warnings, bool cancelled) {
    DeleteResultView view;
    view.freed = summary.logical_freed;
    view.freed_allocated = summary.allocated_freed;
    view.removed = summary.removed;
    view.failed = summary.failed;
    view.errors = std::move(summary.errors);
    view.error_codes = std::move(summary.error_codes);
    view.mode = summary.mode;
    view.session_id = std::move(summary.session_id);
    // The order of the skipped items is kept, and from_outcome depends on it to match them with
    // their details by position. Here they get just a path and a reason; code, subject and message
    // stay empty.
    for (const auto& [path, reason] : skipped)
        view.skipped.push_back({paths::pretty(path), reason});
    view.cancelled = cancelled;
    view.warnings = std::move(warnings);
    return view;
}

DeleteResultView DeleteResultView::from_outcome(palvo_engine::delete_::DeleteOutcome outcome) {
    // The outcome is taken apart in steps. The summary and the warnings are moved out here, while
    // the skip details, the permanent count and the warning codes are not touched until they are
    // used below.
    DeleteResultView view = from_parts(std::move(outcome.summary), outcome.skipped,
                                       std::move(outcome.warnings), outcome.cancelled);
    // Items and details are paired by index, up to the end of the shorter list. With five skipped
    // items and three details, the last two keep their plain reason and an empty code, and are
    // counted neither as removed with a holder nor as refused.
    for (std::size_t i = 0; i < view.skipped.size() && i < outcome.skip_details.size(); ++i) {
        SkippedView& skip = view.skipped[i];
        skip.code = std::move(outcome.skip_details[i].code);
        skip.subject = std::move(outcome.skip_details[i].subject);
        skip.said = std::move(outcome.skip_details[i].reason);
        // The summary tells of a run that has ended: the other cleanup was
        // removing it then, whatever it does now.
        if (skip.said.code == palvo_engine::delete_::kSkipBeingRemoved) {
            skip.said = palvo_core::message::make("was-being-removed");
            // The English text is made again from the new message, so that the reason and its code
            // go on saying the same thing.
            skip.reason = palvo_core::message::english(skip.said);
        }
        // Sorted by the kind of skip, not by the message, so the rewording just above has no
        // effect on the counts.
        if (skip.code == palvo_engine::delete_::kSkipRemovedWith) {
            ++view.removed_with;
        } else {
            // Any other kind ends up here, an empty code included, so each item that has a detail
            // adds to exactly one of the two counts.
            ++view.refused;
        }
    }
    view.permanent = outcome.permanent;
    view.warning_codes = std::move(outcome.warning_codes);
    return view;
}

SettingsView SettingsView::from_settings(const palvo_core::Settings& s,
                                         std::vector<std::string> errors) {
    SettingsView view;
    view.delete_mode = s.delete_mode;
    view.whitelist = s.whitelist;
    view.purge_roots = s.purge_roots;
    view.purge_min_age_days = s.purge_min_age_days;
    view.show_allocated = s.show_allocated;
    view.language = s.language;
    view.history_keep = s.history_keep;
    view.setup_reviewed = s.desktop_setup_reviewed;
    // These are texts without codes. The matching error_codes stay empty in this function and are
    // filled by from_loaded when the settings file could not be read.
    view.errors = std::move(errors);
    for (auto& warning : s.whitelist_warnings())
        view.whitelist_warnings.push_back({std::move(warning.code), std::move(warning.args)});
    return view;
}

SettingsView SettingsView::from_loaded(palvo_core::settings::Loaded loaded,
                                       const std::filesystem::path& file) {
    // The settings are only read while the warnings are moved out. The unreadable part of the load
    // is left alone, so it can still be used below.
    SettingsView view = from_settings(loaded.settings, std::move(loaded.warnings));
    if (loaded.unreadable) {
        // The file goes in first and the reader's own values follow, so their positions shift by
        // one: values "a" and "b" become file, "a", "b". Text that refers to the values by
        // position must count the file as the first.
        CodedText coded{std::move(loaded.unreadable->code), {paths::display(file)}};
        for (auto& arg : loaded.unreadable->args) coded.args.push_back(std::move(arg));
        view.error_codes.push_back(std::move(coded));
    }
    return view;
}

std::expected<SettingsPatch, std::string> SettingsPatch::read(const Json& j) {
    SettingsPatch patch;
    if (j.is_array()) {
        // In the array form a member is known by its position alone, so a short array is refused
        // rather than filled up. A member to be left unchanged has to be given as null.
        if (j.size() < kPatchMembers) {
            return std::unexpected("invalid length " + std::to_string(j.size()) +
                                   ", expected struct SettingsPatch with 6 elements");
        }
        // A longer array has its own wording: seven elements give "invalid length 7, expected
        // fewer elements in array".
        if (j.size() > kPatchMembers) {
            return std::unexpected("invalid length " + std::to_string(j.size()) +
                                   ", expected fewer elements in array");
        }
        // Stops at the first member that fails and returns its reason. The half-filled patch is
        // dropped with the function, so a caller gets a complete patch or none.
        for (std::size_t i = 0; i < kPatchMembers; ++i) {
            if (auto ok = read_patch_member(patch, i, j[i]); !ok)
                return std::unexpected(ok.error());
        }
        return patch;
    }
    if (!j.is_object())
        return std::unexpected(webview::args::invalid_type(j, "struct SettingsPatch"));
    // Goes through the known keys, not through the object. Unknown keys are therefore never looked
    // at, and when several members are bad the error is that of the first in declaration order,
    // whatever order the object has.
    for (std::size_t i = 0; i < kPatchMembers; ++i) {
        const auto it = j.find(kPatchKeys[i]);
        if (it == j.end()) continue;
        if (auto ok = read_patch_member(patch, i, *it); !ok) return std::unexpected(ok.error());
    }
    return patch;
}

void SettingsPatch::apply_to(palvo_core::Settings& s) const {
    if (delete_mode) s.delete_mode = *delete_mode;
    if (language) {
        // The trimmed text is a view into the patch's own string. It is copied into a new string
        // before it is stored, so the settings do not depend on the patch staying alive.
        const std::string_view trimmed = palvo_core::unicode::trim(*language);
        // An empty or blank text is how a patch removes the language, since null already means
        // "unchanged". For example, "  " clears the setting and " de " stores "de".
        if (trimmed.empty()) {
            s.language.reset();
        } else {
            s.language = std::string(trimmed);
        }
    }
    if (show_allocated) s.show_allocated = *show_allocated;
    if (purge_min_age_days)
        s.purge_min_age_days = std::min(*purge_min_age_days, kMaxPurgeMinAgeDays);
    if (history_keep) {
        // Values outside the range are moved to the nearest end instead of being refused: 2
        // becomes 5 and 1000 becomes 500.
        s.history_keep = std::clamp(*history_keep, palvo_core::Settings::kMinHistoryKeep,
                                    palvo_core::Settings::kMaxHistoryKeep);
    }
    if (setup_reviewed) s.desktop_setup_reviewed = *setup_reviewed;
}

PlanView plan_view(std::string plan_id, const UninstallPlan& plan) {
    PlanView view;
    view.plan_id = std::move(plan_id);
    view.app = plan.app;
    // Uses the same helper as a scan, so a locked item is left out of the selected count of a plan
    // as well.
    view.items = item_views(plan.items, view.selected_count);
    const removal::Totals totals = removal::totals(plan.items);
    view.selected_total = totals.selected;
    view.warning_codes = plan.warnings;
    // The texts are made in the order of the codes just copied, so position i in one list speaks
    // of the same warning as position i in the other.
    for (const auto& warning : plan.warnings)
        view.warnings.push_back(palvo_core::message::english(warning));
    view.total = totals.outermost;
    return view;
}

void to_json(Json& j, const ProgressView& v) {
    // The new object replaces whatever the target held. Optional members go through optional_json,
    // so an event without a value for a key writes null there.
    j = object_of({{"jobId", v.job_id},
                   {"kind", std::string(wire_name(v.kind))},
                   {"event", v.event},
                   {"phase", optional_json(v.phase)},
                   {"detail", optional_json(v.detail)},
                   {"done", optional_json(v.done)},
                   {"total", optional_json(v.total)},
                   {"subject", optional_json(v.subject)},
                   {"freed", optional_json(v.freed)},
                   {"message", optional_json(v.message)}});
}

void to_json(Json& j, const CleanupItemView& v) {
    j = object_of({{"path", v.path},
                   {"displayPath", v.display_path},
                   {"kind", v.kind},
                   {"size", v.size},
                   {"allocated", v.allocated},
                   {"onDisk", v.on_disk},
                   {"category", v.category},
                   {"label", v.label},
                   {"ruleId", v.rule_id},
                   {"selected", v.selected},
                   {"lock", optional_json(v.lock)},
                   {"note", optional_json(v.note)},
                   {"notes", coded_json(v.notes)}});
}

void to_json(Json& j, const ScanView& v) {
    // The items are converted through the to_json of CleanupItemView into one temporary array,
    // which object_of then moves into the result. An empty scan gives [] for the items.
    j = object_of({{"scanId", v.scan_id},
                   {"items", v.items},
                   {"total", v.total},
                   {"totalSelected", v.total_selected},
                   {"selectedCount", v.selected_count},
                   {"unreadable", v.unreadable},
                   {"elapsedMs", v.elapsed_ms}});
}

// An undo's skipped item or warning: no kind of skip nor subject, only the reason.
void to_json(Json& j, const SkippedView& v) {
    j = object_of({{"path", v.path},
                   {"reason", v.reason},
                   {"reasonCode", v.said.code.empty() ? Json(nullptr) : Json(v.said)}});
}

void to_json(Json& j, const DeleteResultView& v) {
    // The skipped items go through skipped_json and not through the conversion of the vector,
    // because a deletion also reports the kind of each skip and its subject.
    j = object_of({{"freed", v.freed},
                   {"freedAllocated", v.freed_allocated},
                   {"removed", v.removed},
                   {"failed", v.failed},
                   {"errors", v.errors},
                   {"errorCodes", coded_json(v.error_codes)},
                   {"mode", optional_json(v.mode)},
                   {"sessionId", optional_json(v.session_id)},
                   {"skipped", skipped_json(v.skipped)},
                   {"cancelled", v.cancelled},
                   {"warnings", v.warnings},
                   {"warningCodes", coded_json(v.warning_codes)},
                   {"removedWith", v.removed_with},
                   {"refused", v.refused},
                   {"permanent", v.permanent}});
}

void to_json(Json& j, const SettingsView& v) {
    // A language that is not set is written as null. The other settings have a value at all times
    // and are written directly.
    j = object_of({{"deleteMode", v.delete_mode},
                   {"whitelist", v.whitelist},
                   {"purgeRoots", v.purge_roots},
                   {"purgeMinAgeDays", v.purge_min_age_days},
                   {"showAllocated", v.show_allocated},
                   {"language", optional_json(v.language)},
                   {"historyKeep", v.history_keep},
                   {"setupReviewed", v.setup_reviewed},
                   {"errors", v.errors},
                   {"errorCodes", coded_json(v.error_codes)},
                   {"whitelistWarnings", coded_json(v.whitelist_warnings)}});
}

void to_json(Json& j, const BootstrapView& v) {
    // The settings are nested as a complete SettingsView object, in the same form that the view
    // has when it is sent on its own.
    j = object_of({{"version", v.version},
                   {"platform", v.platform},
                   {"osName", v.os_name},
                   {"osVersion", v.os_version},
                   {"hardware", v.hardware},
                   {"arch", v.arch},
                   {"device", v.device},
                   {"language", v.language},
                   {"binNoun", v.bin_noun},
                   {"configPath", v.config_path},
                   {"historyPath", v.history_path},
                   {"updateFeedUrl", v.update_feed_url},
                   {"updateCheckEnabled", v.update_check_enabled},
                   {"settings", v.settings}});
}

namespace {

// How the page names what an undo would find of an entry, or of a run, in
// the Trash now.
std::string_view trash_state_name(palvo_core::ledger::InTrashNow state) {
    using palvo_core::ledger::InTrashNow;
    // Unknown leaves the switch and shares the final return with any value outside the
    // enumerators, so a state that is not recognised is never reported as present or gone.
    switch (state) {
        case InTrashNow::Yes:
            return "in-trash";
        case InTrashNow::No:
            return "gone";
        case InTrashNow::Unknown:
            break;
    }
    return "unknown";
}

// What an undo would find of the listed entries in the Trash now, one look
// per entry (No for one that never went there).
std::vector<palvo_core::ledger::TrashLook> trash_looks(
    const palvo_core::ledger::Session& session, bool whole,
    const palvo_core::ledger::TrashScope& scope) {
    namespace ledger = palvo_core::ledger;
    // Worked out once per session and handed to each look, since it belongs to the run and not to
    // an entry.
    const auto recorded = ledger::recorded_at(session);
    std::vector<ledger::TrashLook> out;
    out.reserve(session.entries.size());
    // An entry without a Trash path still gets a default look. The result must stay as long as the
    // entry list, because run_state and run_json match the two by index.
    for (const auto& entry : session.entries)
        out.push_back(entry.trash_path ? ledger::look_in_trash(entry, scope, recorded, whole)
                                       : ledger::TrashLook{});
    return out;
}

// The one state of a run from its entries': in the Trash when one of them
// is, else unknown when the Trash of one cannot be looked at, else gone;
// when unknown, `why` is told why of the first such entry.
palvo_core::ledger::InTrashNow run_state(const palvo_core::ledger::Session& session,
                                         const std::vector<palvo_core::ledger::TrashLook>& looks,
                                         std::optional<palvo_core::Message>& why) {
    using palvo_core::ledger::InTrashNow;
    // Builds the test for one state, so that the two searches below differ just in the state they
    // look for.
    const auto is = [](InTrashNow state) {
        return [state](const palvo_core::ledger::TrashLook& look) { return look.state == state; };
    };
    // One item found is enough, whatever the others say: looks of Unknown and Yes give Yes and
    // leave the reason unset. No, Unknown, No gives Unknown with the reason of the second entry.
    if (std::ranges::any_of(looks, is(InTrashNow::Yes))) return InTrashNow::Yes;
    const auto unknown = std::ranges::find_if(looks, is(InTrashNow::Unknown));
    // Also the answer for a run without any looks: neither search finds anything, so an empty list
    // counts as gone.
    if (unknown == looks.end()) return InTrashNow::No;
    // The position in the looks is used as the position in the entries. The session must therefore
    // still have its entries when this runs, which is why the callers shorten both lists
    // afterwards.
    why = palvo_core::ledger::said_of(*unknown, session.entries[unknown - looks.begin()]);
    return InTrashNow::Unknown;
}

// One run as the page receives it: the session's JSON form with its first
// entries, each with its "~" path and, when it went to the Trash, whether it
// is still there (`looks`, one per listed entry); then the counts and state
// of the whole run, `trash_state` being `run_trash` (null for a permanent
// run). An entry or a run that cannot be looked at says why (`unknown`, a
// message: `run_unknown` for the run).
std::expected<Json, std::string> run_json(const palvo_core::ledger::Session& session,
                                          const palvo_core::ledger::RunSummary& facts,
                                          const std::vector<palvo_core::ledger::TrashLook>& looks,
                                          palvo_core::ledger::InTrashNow run_trash,
                                          const std::optional<palvo_core::Message>& run_unknown) {
    namespace ledger = palvo_core::ledger;
    // Writing the session can fail. The error is reduced to its message here, as the answer
    // carries plain text for a failure.
    auto j = ledger::to_json(session);
    if (!j) return std::unexpected(j.error().message());
    for (std::size_t i = 0; i < session.entries.size(); ++i) {
        const auto& entry = session.entries[i];
        // Relies on the session's JSON holding its entries in the same order as the session
        // itself, so that the added keys land on the right entry.
        auto& out = (*j)["entries"][i];
        // As every other page writes a path: the home as "~".
        out["display_path"] = palvo_core::paths::pretty(entry.path);
        // An entry that never went to the Trash gets the display path and nothing more; the
        // absence of the Trash keys is what marks it.
        if (!entry.trash_path) continue;
        // What an undo would find: a Trash that cannot be looked at now is
        // not said to have lost the item (`in_trash`), and is named as such
        // (`trash_state`), with why.
        out["in_trash"] = looks[i].state != ledger::InTrashNow::No;
        out["trash_state"] = trash_state_name(looks[i].state);
        if (looks[i].state == ledger::InTrashNow::Unknown)
            out["unknown"] = Json(ledger::said_of(looks[i], entry));
    }
    (*j)["entry_count"] = facts.entry_count;
    (*j)["trash_entry_count"] = facts.trash_entry_count;
    (*j)["kept_logical_freed"] = facts.kept.logical;
    (*j)["kept_allocated_freed"] = facts.kept.allocated;
    (*j)["restorable"] = !facts.running && run_trash != ledger::InTrashNow::No;
    // The mode of the run decides between a name and null. A permanent run gets null even though
    // its state was worked out like that of any other run.
    const bool trash_run = session.mode == palvo_core::model::DeleteMode::Trash;
    (*j)["trash_state"] = trash_run ? Json(trash_state_name(run_trash)) : Json(nullptr);
    // The reason is added just when the state written above is "unknown". A caller may thus pass a
    // reason left over from an earlier look, and it is not shown once the state has been settled
    // otherwise.
    if (trash_run && run_trash == ledger::InTrashNow::Unknown && run_unknown)
        (*j)["unknown"] = Json(*run_unknown);
    (*j)["running"] = facts.running;
    // A run that goes has written only part of its record so far: that is
    // "Still running", not a record that could not be written whole.
    (*j)["incomplete"] = session.incomplete && !facts.running;
    // The local result has another error type than the returned one, so its value is moved out by
    // hand. Returning it by copy would duplicate the whole entry list.
    return std::move(*j);
}

}  // namespace

std::expected<Json, std::string> history_list_view(std::size_t limit,
                                                   std::optional<std::size_t> entry_limit,
                                                   std::optional<std::string_view> entries_of) {
    namespace ledger = palvo_core::ledger;
    // Taken once, so that all runs in the answer are judged against the same view of the Trash.
    const auto scope = ledger::TrashScope::current();
    // How many entries of a run the answer lists.
    auto listed = [&](const ledger::Session& session) {
        // With a chosen run, the others list no entries but still appear with their counts and
        // state.
        if (entries_of && session.id != *entries_of) return std::size_t{0};
        // Without a limit the number of entries stands in for it, so the whole run is listed. A
        // run of 8 entries gives 3 with a limit of 3, and 8 with none or with 20.
        return std::min(session.entries.size(), entry_limit.value_or(session.entries.size()));
    };
    Json sessions = Json::array();
    // What the page draws of a run lies in its summary: no history file is
    // read whole.
    if (entry_limit && *entry_limit <= ledger::kSummaryHead) {
        // Each Trash folder is listed once for this read, whatever the number of runs.
        ledger::TrashListings listings;
        for (auto& run : ledger::list_runs(limit)) {
            const std::size_t shown = listed(run.session);
            std::vector<ledger::TrashLook> looks;
            std::optional<palvo_core::Message> why;
            ledger::InTrashNow run_trash = ledger::InTrashNow::No;
            // The order of the tests saves work: restorable is asked only for a run that has ended
            // and is marked as spent. If it does find something after all, the run takes the full
            // path below in spite of the mark.
            if (!run.running && run.spent && !ledger::restorable(run, scope, listings)) {
                // Found with nothing left, confirmed: no entry of it is there.
                looks.assign(shown, ledger::TrashLook{});
            } else {
                // Looks at the entries the summary holds, not just at those to be shown. The state
                // of a run is then the same whether the answer lists three of its entries or none.
                looks = trash_looks(run.session, run.whole, scope);
                run_trash = run_state(run.session, looks, why);
                // Entries past the first ones: restorable looks at them
                // (also when their Trash is away); one found there is kept
                // as the summary's probe.
                if (!run.running && run_trash != ledger::InTrashNow::Yes) {
                    palvo_core::Message past;
                    // The first entries alone cannot settle a run that has more. A "no" from
                    // restorable overrules an Unknown found among them, and its message says why
                    // when the Trash cannot be looked at.
                    if (!ledger::restorable(run, scope, listings, &past)) {
                        run_trash = ledger::InTrashNow::No;
                    } else if (run.probe &&
                               ledger::look_in_trash(*run.probe, scope,
                                                     ledger::recorded_at(run.session), run.whole)
                                       .state == ledger::InTrashNow::Yes) {
                        run_trash = ledger::InTrashNow::Yes;
                    } else {
                        // Something may be left, but neither the first entries nor the probe were
                        // seen in the Trash, so the run is not claimed to be there.
                        run_trash = ledger::InTrashNow::Unknown;
                        // The reason found among the first entries is preferred. Failing that, the
                        // one from restorable is used, and a general message when that one has no
                        // code, so an unknown run always comes with a reason.
                        if (!why)
                            why = past.code.empty() ? palvo_core::message::make(ledger::kTrashAway)
                                                    : past;
                    }
                }
            }
            // Shortened only now, after the state has been worked out from the fuller list. The
            // entries and the looks must be cut to the same length, because run_json reads them
            // side by side.
            run.session.entries.resize(shown);
            looks.resize(shown);
            auto j = run_json(run.session, run, looks, run_trash, why);
            // One run that cannot be written fails the whole answer; the runs already collected
            // are dropped.
            if (!j) return std::unexpected(j.error());
            sessions.push_back(std::move(*j));
        }
        return sessions;
    }
    for (auto& session : ledger::load_sessions(limit)) {
        // Summed up before the entries are cut below, so the counts and the freed bytes speak of
        // the whole run. Doing it after the cut would report just the listed entries.
        auto facts = ledger::summarize(session);
        // Whether the run is still going is asked by its id and set here, because run_json bases
        // "restorable", "running" and "incomplete" on it.
        facts.running = ledger::run_going(session.id);
        auto looks = trash_looks(session, ledger::restored_whole(session), scope);
        std::optional<palvo_core::Message> why;
        const auto run_trash = run_state(session, looks, why);
        // As in the summary path, the cut comes after the state is known. A run that lists no
        // entries can still say that its items are in the Trash.
        const std::size_t shown = listed(session);
        session.entries.resize(shown);
        looks.resize(shown);
        auto j = run_json(session, facts, looks, run_trash, why);
        if (!j) return std::unexpected(j.error());
        sessions.push_back(std::move(*j));
    }
    return sessions;
}

palvo_core::Result<Json> history_in_trash_view(std::string_view id) {
    namespace ledger = palvo_core::ledger;
    // The session is loaded with its entries, since the count has to cover the whole run and not
    // just the first ones kept in a summary.
    const auto session = ledger::load_session(id);
    if (!session)
        return palvo_core::fail(palvo_core::PalvoError::said(ledger::no_session_named(id)));
    const auto found = ledger::in_trash(*session);
    // Starts as an array so that a run without unknown entries answers with [] and not null. The
    // causes keep the order in which they were found.
    Json causes = Json::array();
    for (const auto& [why, count] : found.unknown_causes)
        causes.push_back(object_of({{"code", why}, {"count", count}}));
    return object_of({{"count", found.count},
                      {"logical", found.logical},
                      {"allocated", found.allocated},
                      {"running", ledger::run_going(id)},
                      {"unknown", found.unknown},
                      {"unknown_causes", std::move(causes)}});
}

UndoResultView UndoResultView::from_counts(const palvo_core::ledger::RestoreCounts& counts) {
    // Generic because it serves two lists, the skipped items and the warnings, both made of a path
    // and a message.
    auto views_of = [](const auto& pairs) {
        std::vector<SkippedView> out;
        out.reserve(pairs.size());
        for (const auto& [path, said] : pairs) {
            SkippedView view(palvo_core::paths::pretty(path), palvo_core::message::english(said));
            // The message is kept beside its English text: without it, to_json would write null
            // for "reasonCode" and the page could show the reason in English only.
            view.said = said;
            out.push_back(std::move(view));
        }
        return out;
    };
    // Designated initializers must follow the order in which UndoResultView declares its members,
    // so moving a field there means moving its line here.
    return {.restored = counts.restored,
            .skipped = counts.skipped,
            .skipped_items = views_of(counts.skipped_items),
            .permanent = counts.permanent,
            .warnings = views_of(counts.warnings)};
}

void to_json(Json& j, const UndoResultView& v) {
    // Both lists use the to_json of SkippedView, with path, reason and reason code. The kind of
    // skip and the subject are not written, as from_counts does not fill them.
    j = object_of({{"restored", v.restored},
                   {"skipped", v.skipped},
                   {"skippedItems", v.skipped_items},
                   {"permanent", v.permanent},
                   {"warnings", v.warnings}});
}

void to_json(Json& j, const AppsView& v) { j = object_of({{"apps", v.apps}, {"total", v.total}}); }

void to_json(Json& j, const PlanView& v) {
    // Warnings and their codes are written as two lists of equal length and order, so a reader can
    // fall back to the English text at the same position.
    j = object_of({{"planId", v.plan_id},
                   {"app", v.app},
                   {"items", v.items},
                   {"warnings", v.warnings},
                   {"warningCodes", coded_json(v.warning_codes)},
                   {"total", v.total},
                   {"selectedCount", v.selected_count},
                   {"selectedTotal", v.selected_total}});
}

}  // namespace palvo_desktop_lib::app
