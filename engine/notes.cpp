// The makers of the engine's notes that carry values.
#include "engine/notes.hpp"

#include <utility>

namespace palvo_engine::notes {

using palvo_core::message::make;

// Each maker pairs a fixed code with its values as text and leaves the wording to the message
// tables, so changing a code or the order of its values here also means changing the tables that
// read them.
Message note(std::string_view code) { return make(code); }

// The count goes in as bare digits; singular or plural is settled when the English is made, so 1
// reads "1 entry unreadable" and 3 reads "3 entries unreadable".
Message unreadable(std::uint64_t entries) { return make("unreadable", std::to_string(entries)); }

Message running(std::string_view name) { return make("running", name); }

Message outside_git(std::string_view days) { return make("no-git-age", days); }

Message young_outside_git(std::string_view days) { return make("no-git-young", days); }

Message active_build(std::string_view days) { return make("active-build", days); }

Message git_unanswered(std::string_view why) { return make("git-unanswered", why); }

Message folder_keeps(std::string_view folder) { return make("folder-keeps", folder); }

Message search_folder_skipped(std::string_view folder) {
    return make("search-folder-skipped", folder);
}

// The order of the values matters: folder first, then the reason, as in "could not read all of
// ~/code: Permission denied".
Message read_incomplete(std::string_view folder, std::string_view why) {
    return make("read-incomplete", folder, why);
}

void append(Messages& note, Message part) { note.push_back(std::move(part)); }

Message folder_budget_spent(std::uint64_t folders) {
    return make("folder-budget-spent", std::to_string(folders));
}

Message app_running_warning(std::string_view app) { return make("app-running", app); }

Message documents_warning(std::string_view place) { return make("may-hold-documents", place); }

}  // namespace palvo_engine::notes
