// The codes of the notes and warnings the engine writes on items and plans
// (their English and the window's texts are in the tables: core/message.cpp,
// ui/src/catalogue/messages.ts), with the makers of those that carry values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/message.hpp"

namespace palvo_engine::notes {

using palvo_core::message::Message;
using palvo_core::message::Messages;

inline constexpr std::string_view kWhitelisted = "whitelisted";
inline constexpr std::string_view kOffByDefault = "off-by-default";
inline constexpr std::string_view kReview = "review";
inline constexpr std::string_view kOrphan = "orphan";
inline constexpr std::string_view kGitIgnored = "git-ignored";
inline constexpr std::string_view kGitTracked = "git-tracked";
inline constexpr std::string_view kGitUntracked = "git-untracked";
inline constexpr std::string_view kAgeUnknown = "age-unknown";
inline constexpr std::string_view kNameOnly = "name-only";
inline constexpr std::string_view kNotOwned = "not-owned";
inline constexpr std::string_view kSystemApp = "system-application";
inline constexpr std::string_view kQuitFirst = "quit-first";
inline constexpr std::string_view kSharedInstall = "shared-install";
inline constexpr std::string_view kContainerDocuments = "container-documents";
inline constexpr std::string_view kSupportDocuments = "support-documents";
inline constexpr std::string_view kMatchedBundleId = "matched-bundle-id";
inline constexpr std::string_view kMatchedName = "matched-name";

// The warnings of a deep clean: no folder to search exists, a folder the
// request named is passed over, a folder could be read only in part (`why`
// is the system's words), and the walk stopped after the most folders one
// scan visits.
inline constexpr std::string_view kNoSearchFolder = "no-search-folder";
[[nodiscard]] Message search_folder_skipped(std::string_view folder);
[[nodiscard]] Message read_incomplete(std::string_view folder, std::string_view why);
[[nodiscard]] Message folder_budget_spent(std::uint64_t folders);

// The warnings of a removal plan.
inline constexpr std::string_view kSystemAppWarning = "system-app";
inline constexpr std::string_view kSiblingWarning = "sibling-install";
[[nodiscard]] Message app_running_warning(std::string_view app);
[[nodiscard]] Message documents_warning(std::string_view place);

// A note without values.
[[nodiscard]] Message note(std::string_view code);
// What measuring an item could not read: "3 entries unreadable".
[[nodiscard]] Message unreadable(std::uint64_t entries);
// "{name} is running".
[[nodiscard]] Message running(std::string_view name);
// A deep-clean folder outside git, old enough, and too young for the threshold.
[[nodiscard]] Message outside_git(std::string_view days);
[[nodiscard]] Message young_outside_git(std::string_view days);
// A folder modified `days` ago: an active build.
[[nodiscard]] Message active_build(std::string_view days);
// git could not answer for the folder; `why` is git's own words.
[[nodiscard]] Message git_unanswered(std::string_view why);
// The lock of an item whose folder the user may not take it out of.
[[nodiscard]] Message folder_keeps(std::string_view folder);
// `note` with `part` added after the parts it has.
void append(Messages& note, Message part);

}  // namespace palvo_engine::notes
