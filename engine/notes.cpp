// The engine's note texts and the table of their forms.
#include "engine/notes.hpp"

#include <regex>
#include <utility>

#include "core/safety.hpp"

namespace palvo_engine::notes {

std::string unreadable(std::uint64_t entries) {
    return std::to_string(entries) + " entries unreadable";
}

std::string running(std::string_view name) { return std::string(name) + " is running"; }

std::string outside_git(std::string_view days) {
    return "no git repo · " + std::string(days) + " days old";
}

std::string young_outside_git(std::string_view days) {
    return "no git repo and only " + std::string(days) + " days old — turn on Force mode";
}

std::string active_build(std::string_view days) {
    return "modified " + std::string(days) + " days ago — an active build";
}

std::string git_unanswered(std::string_view why) {
    return "git could not check this folder: " + std::string(why);
}

std::string folder_keeps(std::string_view folder) {
    return std::string(folder) + " does not let you remove it";
}

std::string refusal(std::string_view reason) {
    if (reason == palvo_core::safety::kOutsideHome) return std::string(kOutsideHome);
    return std::string(reason);
}

void append(std::optional<std::string>& note, std::string_view part) {
    if (note) {
        *note += kSeparator;
        *note += part;
    } else {
        note = std::string(part);
    }
}

std::string search_folder_skipped(std::string_view folder) {
    return std::string(folder) + " is not a folder that exists — not searched";
}

std::string read_incomplete(std::string_view folder, std::string_view why) {
    return "could not read all of " + std::string(folder) + ": " + std::string(why);
}

std::string folder_budget_spent(std::uint64_t folders) {
    return "stopped after " + std::to_string(folders) +
           " folders — search fewer or smaller folders to see the rest";
}

std::string app_running_warning(std::string_view app) {
    return std::string(app) + " is running — quit it before uninstalling";
}

std::string documents_warning(std::string_view place) {
    return std::string(place) + " may contain documents you created";
}

namespace {

struct Form {
    std::string_view code;
    std::regex pattern;
};

// Each form as a whole text; the first that matches decides, so a form that
// another one ends with ("… is running") comes after it.
const std::vector<Form>& forms() {
    static const std::vector<Form> table = [] {
        const std::pair<std::string_view, const char*> source[] = {
            {"files-folders", R"(([\d,]+) files? · ([\d,]+) folders?)"},
            {"files", R"(([\d,]+) files?)"},
            {"unreadable", R"(([\d,]+) entries unreadable)"},
            {"git-ignored", "git-ignored build output"},
            {"git-untracked", "untracked by git"},
            {"git-tracked", "tracked by git — turn on Force mode to delete anyway"},
            {"age-unknown", "age unknown"},
            {"no-git-age", R"(no git repo · (\d+) days old)"},
            {"no-git-young", R"(no git repo and only (\d+) days old — turn on Force mode)"},
            {"active-build", R"(modified (\d+) days ago — an active build)"},
            {"not-owned", "owned by another user"},
            {"own-folders", "holds Palvo's own settings and history"},
            {"outside-home",
             "outside your home folder — system locations need administrator rights"},
            {"orphan", "app no longer installed — verify before deleting"},
            {"container-documents", "sandboxed container — may hold saved documents"},
            {"support-documents", "application support — may hold saved documents"},
            {"matched-bundle-id", "matched by bundle id"},
            {"matched-name", "matched by name"},
            {"system-app",
             R"(this app ships with macOS \(SIP-protected\) — palvo will refuse to delete it)"},
            {"sibling-install",
             "another copy of this bundle id is installed; shared preference files stay behind"},
            {"no-search-folder",
             "none of the folders to search exists — choose folders that exist"},
            {"search-folder-skipped", "(.+) is not a folder that exists — not searched"},
            {"read-incomplete", "could not read all of (.+): (.*)"},
            {"folder-budget",
             R"(stopped after (\d+) folders — search fewer or smaller folders to see the rest)"},
            {"app-running", "(.+) is running — quit it before uninstalling"},
            {"may-hold-documents", "(.+) may contain documents you created"},
            {"folder-keeps", "(.+) does not let you remove it"},
            {"running", "(.+) is running"},
        };
        std::vector<Form> out;
        for (const auto& [code, pattern] : source) out.push_back({code, std::regex(pattern)});
        return out;
    }();
    return table;
}

}  // namespace

std::optional<Coded> code_of(std::string_view text) {
    const std::string whole(text);
    std::smatch match;
    for (const Form& form : forms()) {
        if (!std::regex_match(whole, match, form.pattern)) continue;
        Coded coded{std::string(form.code), {}};
        for (std::size_t i = 1; i < match.size(); ++i) coded.args.push_back(match[i].str());
        return coded;
    }
    return std::nullopt;
}

}  // namespace palvo_engine::notes
