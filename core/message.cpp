// The one table of codes with their English, and the English of a message.
#include "core/message.hpp"

#include <nlohmann/json.hpp>

namespace palvo_core::message {

// To add a message: one line here, the same code with its English and Chinese
// in the interface's table (ui/src/catalogue/messages.ts), and the code in
// ui/src/catalogue/ids.json (the ctest core.ids_match_interface says so).
const std::vector<Form>& forms() {
    static const std::vector<Form> table = {
        // The notes of scanned items.
        {"files", "{0} {0|file|files}"},
        {"files-folders", "{0} {0|file|files} · {1} {1|folder|folders}"},
        {"unreadable", "{0} entries unreadable"},
        {"running", "{0} is running"},
        {"whitelisted", "whitelisted"},
        {"off-by-default", "off by default"},
        {"review", "review before deleting"},
        {"orphan", "app no longer installed — verify before deleting"},
        {"not-owned", "owned by another user"},
        {"outside-home", "outside your home folder — system locations need administrator rights"},
        {"whitelist-too-large", "too large to search for whitelisted entries ({0})"},
        {"whitelist-unsearchable", "could not search {0} for whitelisted entries ({1})"},
        {"whitelist-inside", "contains whitelisted {0}"},
        {"settings-unknown",
         "settings could not be read, so what you protected is unknown — fix or move away {0}, "
         "then scan again ({1})"},
        // The refusals of the safety policy, as an item's note.
        {"protected-system", "protected system location"},
        {"protected-user-data", "protected user data folder"},
        {"volume-root", "volume root"},
        {"parent-reference", "path contains a \"..\" component"},
        {"outside-anchors", "outside every declared cleanup anchor"},
        {"symlink-target", "target is a symbolic link"},
        {"parent-symlink", "parent resolves through a symlink to {0}"},
        {"own-folders", "holds Palvo's own settings and history"},
        {"folder-keeps", "{0} does not let you remove it"},
        // Deep clean.
        {"project", "{0}"},
        {"git-ignored", "git-ignored build output"},
        {"git-tracked", "tracked by git — turn on Force mode to delete anyway"},
        {"git-untracked", "untracked by git"},
        {"git-unanswered", "git could not check this folder: {0}"},
        {"age-unknown", "age unknown"},
        {"no-git-age", "no git repo · {0} days old"},
        {"no-git-young", "no git repo and only {0} days old — turn on Force mode"},
        {"active-build", "modified {0} days ago — an active build"},
        {"name-only", "name only, review before deleting"},
        {"no-search-folder", "none of the folders to search exists — choose folders that exist"},
        {"search-folder-skipped", "{0} is not a folder that exists — not searched"},
        {"read-incomplete", "could not read all of {0}: {1}"},
        {"folder-budget-spent",
         "stopped after {0} folders — search fewer or smaller folders to see the rest"},
        // Uninstall plans: the items' notes, then the plan's warnings.
        {"app-source", "{0}"},
        {"app-source-version", "{0} · {1}"},
        {"system-application", "system application"},
        {"quit-first", "quit the app first"},
        {"shared-install", "another install still uses this file"},
        {"container-documents", "sandboxed container — may hold saved documents"},
        {"support-documents", "application support — may hold saved documents"},
        {"matched-bundle-id", "matched by bundle id"},
        {"matched-name", "matched by name"},
        {"system-app",
         "this app ships with macOS (SIP-protected) — palvo will refuse to delete it"},
        {"sibling-install",
         "another copy of this bundle id is installed; shared preference files stay behind"},
        {"app-running", "{0} is running — quit it before uninstalling"},
        {"may-hold-documents", "{0} may contain documents you created"},
        // Errors: of a path, refused by the safety policy, and of a removal run.
        {"io-error", "io error while accessing {0}: {1}"},
        {"permission-denied",
         "permission denied for {0} — Palvo may need Full Disk Access (see Settings), or it "
         "belongs to another user"},
        {"refused-path", "path refused by safety policy: {0} ({@1})"},
        {"nothing-to-do", "nothing to do"},
        {"cancelled", "operation cancelled"},
        {"failed", "{0}"},
        {"item-failed", "{0}: {@1}"},
        {"removed-with", "removed with {0}"},
        {"holder-kept", "inside {0}, which was not removed"},
        {"holds-locked", "contains a locked item: {0}"},
        {"holds-kept", "contains an item you kept: {0}"},
        {"run-cancelled", "cancelled — the items already removed stay removed"},
        {"history-not-written", "could not write history: {@0}"},
        // The refusals of a settings change.
        {"protect-empty", "Choose a path to protect."},
        {"protect-full-path", "Protect a full path: it starts with / or ~, such as ~/Documents."},
        {"settings-not-saved",
         "Settings were not saved: {0} could not be read ({1}). Nothing was written over it; fix "
         "the file or move it away, then try again."},
        {"settings-not-written", "Could not save settings: {@0}"},
        // The updater's failures; the program's own words come last.
        {"update-unreachable", "The update server could not be reached: {0}"},
        {"update-unsigned", "The update's signature could not be verified: {0}"},
        {"update-unreadable", "The update's description could not be read: {0}"},
        {"update-check-cancelled", "The check for updates was cancelled."},
        {"updater-unavailable", "The updater is unavailable; restart Palvo."},
        {"update-no-artifact", "Release {0} has no artifact for this platform ({1})."},
        // The refusals of a command the user asked for: a result kept for a
        // deletion that went, an item that went, a process not stopped.
        {"scan-expired", "This scan has expired. Run it again."},
        {"plan-expired", "This removal plan has expired. Build it again."},
        {"app-gone", "That application is no longer in the inventory."},
        {"no-longer-exists", "{0} no longer exists."},
        {"reveal-failed", "{0} could not be shown: {1}"},
        {"not-a-folder", "{0} is not a folder."},
        {"stop-itself", "refused: this is palvo itself"},
        {"stop-first-process", "refused: the first process of the machine"},
        {"stop-own-child", "refused: this process belongs to palvo itself"},
        {"stop-not-a-pid", "refused: {0} is not a process id"},
        {"stop-gone", "process {0} is no longer running"},
        {"stop-renamed", "process {0} now has another name: \"{1}\", not \"{2}\""},
        {"stop-failed", "{0}"},
        // The undo of a history run: why an item stays where it is (the
        // system's words last), then what an item put back left behind.
        {"undo-already-restored", "already restored"},
        {"undo-outside-trash", "not a Trash location"},
        {"undo-gone-from-trash", "no longer in the Trash"},
        {"undo-not-the-same-item", "the Trash holds another item under its name"},
        {"undo-bad-path", "not a plain absolute path"},
        {"undo-place-taken", "something else is at its place"},
        {"undo-link-in-the-way", "a symbolic link stands where one of its folders was"},
        {"undo-folder-not-made", "could not make its folder: {0}"},
        {"undo-not-moved", "could not move it back: {0}"},
        {"undo-move-failed", "could not move it back: {@0}"},
        {"undo-copy-left", "put back, but a copy remains in the Trash at {0}: {@1}"},
        {"undo-not-recorded", "put back, but the history could not record it: {@0}"},
        // The warnings of an uninstall's preparation and follow-up.
        {"app-still-running", "{0} is still running"},
        // The download's and the install's failures; a value that is a
        // program's or the system's own words comes last.
        {"update-not-checked", "Run a check for updates first."},
        {"update-not-newer", "Release {0} is not newer than {1}."},
        {"update-no-file", "Release {0} has no artifact for this platform."},
        {"update-not-installable",
         "{0} is neither a disk image (.dmg) nor a zip archive (.zip); Palvo installs only those."},
        {"update-no-size", "Release {0} does not give the size of its file."},
        {"update-no-room",
         "There is not enough free space for the update: it needs {0} bytes, and the volume of "
         "{1} has {2} bytes free."},
        {"update-room-unknown", "{0}"},
        {"update-already-downloading",
         "An update is already downloading. Wait until it has finished."},
        {"update-folder-link",
         "The update folder {0} is a symbolic link. Remove it and try again."},
        {"update-folder-not-folder",
         "The update folder {0} is not a folder. Remove it and try again."},
        {"update-folder-foreign",
         "The update folder {0} belongs to another user. Remove it and try again."},
        {"update-folder-failed", "{1}"},
        {"update-download-failed", "{0}"},
        {"update-download-not-started", "Could not start the download: {0}"},
        {"update-download-stalled", "The download stalled for {0}s."},
        {"update-download-exit", "The download failed (exit {0})."},
        {"update-too-large", "The download exceeded {0} bytes and was stopped."},
        {"update-download-cancelled", "The download was cancelled."},
        {"update-size-mismatch",
         "Expected {0} bytes but received {1}. The download was discarded."},
        {"update-digest-mismatch",
         "SHA256 mismatch: expected {0}, got {1}. The download was discarded."},
        {"update-download-unreadable", "{0}"},
        {"update-not-marked",
         "Could not mark the download as coming from the network: {0}. The download was "
         "discarded."},
        {"update-nothing-downloaded", "Download and verify an update first."},
        {"update-install-pending",
         "An update is already being installed; Palvo is about to restart."},
        {"update-changed",
         "The downloaded update no longer matches its SHA256 digest {0}. Download it again."},
        {"update-cannot-replace",
         "Palvo cannot replace itself in {0}. Open the downloaded installer to update by hand."},
        {"update-not-opened", "Could not open the update: {0}"},
        {"update-script-not-written", "{0}"},
        {"update-not-started", "Could not start the updater: {0}"},
        {"update-install-failed", "{0}"},
        // A run's record and the Trash it moves to.
        {"undo-run-going", "This cleanup is still running; it can be restored once it has ended."},
        {"undo-leftover-at-place",
         "what stayed of it at its place when it went to the Trash is still there"},
        {"history-not-started",
         "History could not be written, so nothing was moved to the Trash: {@0}"},
        {"trash-is-link",
         "{0} is a link, not a folder: Palvo moves nothing to the Trash through it"},
        // A volume mounted inside an item: where a removal stopped, why a
        // move to the Trash is refused, and what a scan's figures leave out.
        {"mounted-volume", "a volume is mounted here"},
        {"holds-mounted-volume", "a volume is mounted inside, which the Trash would take along"},
        {"mounted-volume-not-counted", "a volume mounted inside is not counted"},
        {"reveal-too-long", "{0} is too long a path to show."},
        // A scan or a second removal refused while a removal of the same place runs.
        {"deletion-running", "Palvo is still removing items here; try again when it ends."},
        // Why the system refused to change a path, when that was found out.
        {"denied-locked", "{0} is locked"},
        {"denied-other-owner", "{0} belongs to another user"},
        {"denied-read-only", "{0} is read-only"},
        {"denied-by-system",
         "the system does not let Palvo change {0} — Palvo may need Full Disk Access (see "
         "Settings)"},
    };
    return table;
}

namespace {

const Form* form_of(std::string_view code) {
    for (const Form& form : forms()) {
        if (form.code == code) return &form;
    }
    return nullptr;
}

std::size_t index_of(std::string_view digits) {
    std::size_t n = 0;
    for (const char c : digits) n = n * 10 + static_cast<std::size_t>(c - '0');
    return n;
}

// One placeholder's text: "N", "N|one|other" or "@N".
std::string placeholder(std::string_view inside, const std::vector<std::string>& args) {
    const bool nested = inside.starts_with('@');
    if (nested) inside.remove_prefix(1);
    const std::size_t bar = inside.find('|');
    const std::size_t n = index_of(inside.substr(0, bar));
    if (n >= args.size()) return {};
    if (nested) {
        return english(
            Message{args[n], {args.begin() + static_cast<std::ptrdiff_t>(n) + 1, args.end()}});
    }
    if (bar == std::string_view::npos) return args[n];
    const std::string_view words = inside.substr(bar + 1);
    const std::size_t second = words.find('|');
    return std::string(args[n] == "1" ? words.substr(0, second) : words.substr(second + 1));
}

}  // namespace

std::string english(const Message& message) {
    const Form* form = form_of(message.code);
    if (form == nullptr) {
        std::string text = message.code;
        for (const auto& arg : message.args) text += " " + arg;
        return text;
    }
    std::string out;
    std::string_view rest = form->english;
    while (!rest.empty()) {
        const std::size_t open = rest.find('{');
        const std::size_t close = open == std::string_view::npos ? open : rest.find('}', open);
        if (close == std::string_view::npos) {
            out += rest;
            break;
        }
        out += rest.substr(0, open);
        out += placeholder(rest.substr(open + 1, close - open - 1), message.args);
        rest.remove_prefix(close + 1);
    }
    return out;
}

std::string english(const Messages& messages) {
    std::string out;
    for (const Message& message : messages) {
        if (!out.empty()) out += kSeparator;
        out += english(message);
    }
    return out;
}

void to_json(nlohmann::ordered_json& j, const Message& message) {
    j = nlohmann::ordered_json::object();
    j["code"] = message.code;
    j["args"] = message.args;
}

}  // namespace palvo_core::message
