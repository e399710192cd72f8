// The notes the engine writes on items and plans, in the words the window
// shows, and the one table that tells a note's form (its code and values) so
// that the interface can say it in the user's language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvo_engine::notes {

// Joins the parts of a note that says several things.
inline constexpr std::string_view kSeparator = " · ";

inline constexpr std::string_view kWhitelisted = "whitelisted";
inline constexpr std::string_view kOffByDefault = "off by default";
inline constexpr std::string_view kReview = "review before deleting";
inline constexpr std::string_view kOrphan = "app no longer installed — verify before deleting";
inline constexpr std::string_view kGitIgnored = "git-ignored build output";
inline constexpr std::string_view kGitTracked =
    "tracked by git — turn on Force mode to delete anyway";
inline constexpr std::string_view kGitUntracked = "untracked by git";
inline constexpr std::string_view kAgeUnknown = "age unknown";
inline constexpr std::string_view kNameOnly = "name only, review before deleting";
inline constexpr std::string_view kNotOwned = "owned by another user";
inline constexpr std::string_view kOutsideHome =
    "outside your home folder — system locations need administrator rights";
inline constexpr std::string_view kSystemApp = "system application";
inline constexpr std::string_view kQuitFirst = "quit the app first";
inline constexpr std::string_view kSharedInstall = "another install still uses this file";
inline constexpr std::string_view kContainerDocuments =
    "sandboxed container — may hold saved documents";
inline constexpr std::string_view kSupportDocuments =
    "application support — may hold saved documents";
inline constexpr std::string_view kMatchedBundleId = "matched by bundle id";
inline constexpr std::string_view kMatchedName = "matched by name";

// The warnings of a deep clean: no folder to search exists, a folder the
// request named is passed over ("{folder} is not a folder that exists — not
// searched"), a folder could be read only in part ("could not read all of
// {folder}: {why}"), and the walk stopped after the most folders one scan visits.
inline constexpr std::string_view kNoSearchFolder =
    "none of the folders to search exists — choose folders that exist";
[[nodiscard]] std::string search_folder_skipped(std::string_view folder);
[[nodiscard]] std::string read_incomplete(std::string_view folder, std::string_view why);
[[nodiscard]] std::string folder_budget_spent(std::uint64_t folders);

// The warnings of a removal plan.
inline constexpr std::string_view kSystemAppWarning =
    "this app ships with macOS (SIP-protected) — palvo will refuse to delete it";
inline constexpr std::string_view kSiblingWarning =
    "another copy of this bundle id is installed; shared preference files stay behind";
// "{app} is running — quit it before uninstalling".
[[nodiscard]] std::string app_running_warning(std::string_view app);
// "{place} may contain documents you created".
[[nodiscard]] std::string documents_warning(std::string_view place);

// "3 entries unreadable": what measuring an item could not read.
[[nodiscard]] std::string unreadable(std::uint64_t entries);
// "{name} is running".
[[nodiscard]] std::string running(std::string_view name);
// "no git repo · {days} days old" and the lock of one too young for the
// threshold: "no git repo and only {days} days old — turn on Force mode".
[[nodiscard]] std::string outside_git(std::string_view days);
[[nodiscard]] std::string young_outside_git(std::string_view days);
// "modified {days} days ago — an active build".
[[nodiscard]] std::string active_build(std::string_view days);
// "git could not check this folder: {why}".
[[nodiscard]] std::string git_unanswered(std::string_view why);
// "{folder} does not let you remove it": the lock of an item whose folder
// the user may not take it out of.
[[nodiscard]] std::string folder_keeps(std::string_view folder);
// A refusal of the safety policy, as the window says it: the policy's own
// reason, but without the advice that only a command line can follow.
[[nodiscard]] std::string refusal(std::string_view reason);
// `note` with `part` joined after it (" · "), or `part` alone when there is none.
void append(std::optional<std::string>& note, std::string_view part);

// A note or plan warning in a known form: its stable code and the values put
// into it (counts as written, names, paths).
struct Coded {
    std::string code;
    std::vector<std::string> args;
};

// The form of a whole note or plan warning; none for a text of no known form
// (a joined note, a rule's or the policy's own text).
[[nodiscard]] std::optional<Coded> code_of(std::string_view text);

}  // namespace palvo_engine::notes
