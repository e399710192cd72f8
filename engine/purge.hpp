// The deep clean: finds rebuildable build artefacts in the user's project
// folders by their names and offers those that git and their age allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/progress.hpp"
#include "core/runner.hpp"
#include "core/settings.hpp"
#include "engine/engine.hpp"

namespace palvo_engine::purge {

using palvo_core::CancelToken;
using palvo_core::Progress;
using palvo_core::ScanReport;

// The rule id of every deep-clean item.
inline constexpr std::string_view kRuleId = "purge-artifacts";
// Folder levels entered below a root when the options name none.
inline constexpr std::size_t kDefaultDepth = 6;
// The deepest level below a short root when several roots are searched.
inline constexpr std::size_t kShortRootDepth = 4;
// Folders visited at most by one scan, over all its roots together.
inline constexpr std::uint64_t kFolderBudget = 300000;

struct PurgeOptions {
    // Minimum age in days of an artefact outside git; none takes the
    // settings' purge_min_age_days.
    std::optional<std::uint64_t> min_age;
    // Folder levels entered below a root; none means kDefaultDepth.
    std::optional<std::size_t> max_depth;
    // The folders to search; empty means the settings' purge roots and the home
    // folder. Given folders that do not exist are passed over, never replaced.
    std::vector<path> roots;
    // Skip the git and age protection.
    bool all = false;
};

// One artefact folder found by the walk.
struct Candidate {
    std::filesystem::path path;
    std::filesystem::path project;  // the folder taken as the artefact's project
    std::string name;               // the folder's name, invalid UTF-8 replaced
    bool strong = false;            // a name that is an artefact anywhere, not only in a project

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// What git says about one candidate: Unknown when the candidate lies in a
// repository that git could not answer for (missing, failing, too slow, or
// output that cannot be read).
enum class GitStatus { Ignored, Tracked, Untracked, NoRepository, Unknown };

// True when the table name owns the folder name: equal ignoring ASCII case.
[[nodiscard]] bool owns(std::string_view table_name, std::string_view folder_name);
// Folder names that are an artefact wherever they are found ("node_modules", "target", ...).
[[nodiscard]] bool is_strong_name(std::string_view folder_name);
// Folder names that are an artefact only inside a project ("dist", "build", ...).
[[nodiscard]] bool is_weak_name(std::string_view folder_name);
// Folder names the walk never enters ("Library", ".git", ".cache", ...).
[[nodiscard]] bool is_never_entered(std::string_view folder_name);
// File names that make their folder a project, letter case significant.
[[nodiscard]] bool is_project_marker(std::string_view file_name);

// The git a scan asks: the program (a bare name is looked up on PATH) and
// the runner that starts it.
struct GitProgram {
    palvo_core::runner::Runner& runner = palvo_core::runner::system_runner();
    std::string program = "git";
};

// The nearest folder from the path's parent up to the file-system root that
// has an entry named ".git" of any type (a folder, a file, a link whether or
// not it leads anywhere; never followed), or one whose entry cannot be looked
// at; none when there is none. Reads the file system.
[[nodiscard]] std::optional<path> project_with_git(const path& p);

// Where a scan searches, and what it passes over.
struct Roots {
    // The folders to search, absolute, in order.
    std::vector<path> search;
    // The given roots that are no existing folder (missing, or a file), expanded.
    std::vector<path> skipped;
};

// The given roots (expanded) that exist as folders, links followed, and the
// others as skipped; only when none are given, the settings' purge roots that
// exist followed by the home folder unless already listed (a settings root
// that does not exist is left out, not skipped). Reads the file system.
[[nodiscard]] Roots resolve_roots(const palvo_core::Settings& settings,
                                  const std::vector<path>& roots);

// The candidates below the roots, sorted by path without repeats: at most
// `max_depth` levels below each root (at most kShortRootDepth below a root of
// fewer than four components when there are several roots), never into a
// never-entered name, an artefact or a symbolic link, and at most
// `folder_budget` folders in all (then a warning, and the walk ends). Ticks
// every 32 folders. Fails only with "operation cancelled". Blocks.
[[nodiscard]] Result<std::vector<Candidate>> walk(const std::vector<path>& roots,
                                                  std::size_t max_depth, const Progress& progress,
                                                  const CancelToken& cancel,
                                                  std::uint64_t folder_budget = kFolderBudget);

// The git status of each candidate, in order. Runs at most one check-ignore
// and one ls-files (in chunks for very many paths) per repository through
// `git`, never letting a repository's configuration run a program, and asks
// about the repository of that ".git" alone, whatever our environment names.
// A git that cannot be started, fails, runs past its time limit, answers what
// it was not asked or an answer its exit status contradicts gives Unknown for
// every candidate of that repository. Blocks while git runs.
[[nodiscard]] std::vector<GitStatus> git_statuses(const std::vector<Candidate>& candidates,
                                                  const GitProgram& git = {});

// Scans the roots for artefacts and answers them as items (rule id kRuleId),
// locked where git, their age, the whitelist, the safety policy or ownership
// forbid removal, measured, largest first. Publishes a warning for each given
// root it passes over, then the phases "purge", "verify" and "measure" with
// their ticks and notes. Fails with "nothing to do" (after a warning) when no
// root to search exists, never searching other places for given roots that
// do not exist; "operation cancelled" while walking
// or verifying, or when no measuring pool can be started. Blocks; git runs
// through `git`, and only the measuring fans out to a private pool.
[[nodiscard]] Result<ScanReport> scan(const Engine& engine, const PurgeOptions& options,
                                      const Progress& progress, const CancelToken& cancel,
                                      const GitProgram& git = {},
                                      std::uint64_t folder_budget = kFolderBudget);

}  // namespace palvo_engine::purge
