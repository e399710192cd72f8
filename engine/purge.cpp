// The deep clean: a bounded walk of the project folders by folder names, git
// and age verification in batches per repository, locks, measuring and order.
#include "engine/purge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/folder.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/scanned.hpp"
#include "core/unicode.hpp"
#include "engine/clean.hpp"
#include "engine/notes.hpp"

namespace palvo_engine::purge {

namespace folders = palvo_core::folder;

namespace {

using palvo_core::CleanupItem;
using palvo_core::fail;
using palvo_core::LockReason;
using palvo_core::PalvoError;
using palvo_core::progress::Note;
using palvo_core::progress::Phase;
using palvo_core::progress::Warning;

constexpr std::array<std::string_view, 22> kStrongNames = {
    "node_modules", "target",      "Pods",          ".venv",         "__pycache__", ".next",
    ".nuxt",        ".turbo",      ".parcel-cache", ".pytest_cache", ".mypy_cache", ".ruff_cache",
    ".dart_tool",   ".terraform",  ".serverless",   ".expo",         "htmlcov",     "DerivedData",
    ".cxx",         ".svelte-kit", ".output",       ".astro",
};

constexpr std::array<std::string_view, 7> kWeakNames = {"dist",   "build", "out",    "coverage",
                                                        ".build", "venv",  ".gradle"};

constexpr std::array<std::string_view, 63> kNeverEntered = {
    ".Trash",
    ".DocumentRevisions-V100",
    ".PKInstallSandboxManager",
    ".Spotlight-V100",
    ".fseventsd",
    ".vol",
    "Library",
    "Movies",
    "Music",
    "Pictures",
    "Applications",
    "System",
    "Private",
    "Volumes",
    ".git",
    ".svn",
    ".hg",
    ".cargo",
    ".rustup",
    ".npm",
    ".pnpm-store",
    ".yarn",
    ".bun",
    ".nvm",
    ".rbenv",
    ".pyenv",
    ".conda",
    ".anaconda",
    ".virtualenvs",
    ".local",
    ".config",
    ".cache",
    ".docker",
    ".colima",
    ".orbstack",
    ".lima",
    ".minikube",
    ".ollama",
    ".android",
    ".gradle",
    ".m2",
    ".sbt",
    ".ivy2",
    ".cocoapods",
    ".pub-cache",
    ".flutter",
    ".bundle",
    ".composer",
    ".dotnet",
    ".nuget",
    ".gvm",
    ".sdkman",
    ".oh-my-zsh",
    ".zsh_sessions",
    ".vscode",
    ".vscode-shared",
    ".cursor",
    ".jetbrains",
    ".macos",
    ".cups",
    ".ssh",
    ".gnupg",
    ".codex",
};

constexpr std::array<std::string_view, 19> kProjectMarkers = {
    "go.mod",         "Podfile",         "pom.xml",          "Gemfile",          "mix.exs",
    "setup.py",       "Makefile",        "deno.json",        "Cargo.toml",       "package.json",
    "build.gradle",   "pubspec.yaml",    "composer.json",    "Package.swift",    "pyproject.toml",
    "CMakeLists.txt", "settings.gradle", "requirements.txt", "build.gradle.kts",
};

// A table of folder names looked up ignoring ASCII case.
class NameTable {
  public:
    template <std::size_t N>
    explicit NameTable(const std::array<std::string_view, N>& names) {
        for (std::string_view n : names) names_.insert(palvo_core::unicode::ascii_lower(n));
    }
    [[nodiscard]] bool has(std::string_view name) const {
        if (name.size() > longest) return false;
        return names_.contains(palvo_core::unicode::ascii_lower(name));
    }

  private:
    static constexpr std::size_t longest = 32;
    std::unordered_set<std::string> names_;
};

const NameTable& strong_table() {
    static const NameTable table(kStrongNames);
    return table;
}
const NameTable& weak_table() {
    static const NameTable table(kWeakNames);
    return table;
}
const NameTable& never_table() {
    static const NameTable table(kNeverEntered);
    return table;
}

// The path without empty and "." components ("/a/./b/" is "/a/b"); ".." kept.
path tidy(const path& p) {
    path out;
    for (const auto& part : p) {
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out.empty() ? p : out;
}

bool is_folder(const path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

std::size_t component_count(const path& p) {
    std::size_t n = 0;
    for (const auto& part : p) {
        if (!part.empty()) ++n;
    }
    return n;
}

std::string whole_days(double days) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", days);
    return buffer;
}

// The walk of one scan: the stack, the visited counter and the answers about
// folders above the roots that several candidates ask for.
class Walker {
  public:
    Walker(const Progress& progress, const CancelToken& cancel, std::uint64_t budget)
        : progress_(progress), cancel_(cancel), budget_(budget) {}

    // Walks one root; false when the budget ended the walk of every root.
    Result<bool> walk_root(const path& root, std::size_t depth_limit, std::vector<Candidate>& out) {
        struct Entry {
            path folder;
            std::size_t depth;
            bool inside_project;
        };
        std::vector<Entry> stack{{root, 0, false}};
        std::vector<std::string> subfolders;
        while (!stack.empty()) {
            Entry entry = std::move(stack.back());
            stack.pop_back();
            if (cancel_.is_cancelled()) return fail(PalvoError::cancelled());
            if (visited_ >= budget_) {
                progress_.publish(Warning(notes::folder_budget_spent(budget_)));
                return false;
            }
            ++visited_;
            if (visited_ % 32 == 0) progress_.tick(visited_, std::nullopt, entry.folder);

            // The root may be reached through a link and may be a volume of
            // its own (the user chose it); below it nothing is reached through
            // a link, and a mount point belongs to its volume: never entered
            // nor offered, and said once.
            auto listing = entry.depth == 0 ? folders::list(entry.folder, folders::Follow::Links,
                                                            folders::MountPoints::LeftOutBelow)
                                            : folders::list(entry.folder, folders::Follow::NoLinks);
            if (!listing) continue;
            for (const path& where : clean::left_out_of(entry.folder, *listing)) {
                std::string shown = palvo_core::paths::display(where);
                if (told_left_out_.insert(shown).second) {
                    progress_.publish(Warning{
                        palvo_core::message::make("mounted-volume-left-out", std::move(shown))});
                }
            }
            if (listing->error) {
                progress_.publish(Warning{notes::read_incomplete(
                    palvo_core::paths::pretty(entry.folder), listing->error->text())});
            }
            subfolders.clear();
            bool project = false;
            for (const auto& item : listing->entries) {
                if (item.type == folders::EntryType::Folder) {
                    subfolders.push_back(item.name);
                } else if (is_project_marker(item.name)) {
                    project = true;
                }
            }

            const bool inside = project || entry.inside_project;
            for (const std::string& name : subfolders) {
                path child = entry.folder / name;
                if (is_strong_name(name)) {
                    path owner = inside ? entry.folder : project_above(entry.folder);
                    out.push_back(Candidate{std::move(child), std::move(owner),
                                            palvo_core::unicode::lossy_utf8(name), true});
                } else if (inside && is_weak_name(name)) {
                    out.push_back(Candidate{std::move(child), entry.folder,
                                            palvo_core::unicode::lossy_utf8(name), false});
                } else if (is_never_entered(name)) {
                    continue;
                } else if (entry.depth < depth_limit) {
                    stack.push_back(Entry{std::move(child), entry.depth + 1, inside});
                }
            }
        }
        return true;
    }

  private:
    // The nearest of the four folders above `folder` that holds a project
    // marker, else `folder` itself.
    path project_above(const path& folder) {
        path current = folder;
        for (int level = 0; level < 4; ++level) {
            path parent = current.parent_path();
            if (parent.empty() || parent == current) break;
            if (has_marker(parent)) return parent;
            current = std::move(parent);
        }
        return folder;
    }

    bool has_marker(const path& folder) {
        const auto known = markers_.find(folder.native());
        if (known != markers_.end()) return known->second;
        bool found = false;
        if (auto listing = folders::list(folder, folders::Follow::Links)) {
            found = std::any_of(listing->entries.begin(), listing->entries.end(),
                                [](const folders::Entry& e) { return is_project_marker(e.name); });
        }
        markers_.emplace(folder.native(), found);
        return found;
    }

    const Progress& progress_;
    const CancelToken& cancel_;
    std::unordered_set<std::string> told_left_out_;
    std::uint64_t budget_;
    std::uint64_t visited_ = 0;
    std::unordered_map<std::string, bool> markers_;
};

// ---------------------------------------------------------------------------
// Git

// How long one git run may take before its repository counts as unanswered.
constexpr std::chrono::seconds kGitTimeout{60};

// Global options of every git call: no file-system monitor and no hooks from
// the scanned repository's configuration, so that git runs nothing of it.
std::vector<std::string> git_args(const path& repo, std::initializer_list<std::string_view> rest) {
    std::vector<std::string> args{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                  "-C", repo.native()};
    for (std::string_view a : rest) args.emplace_back(a);
    return args;
}

// How git reads the paths it is given.
enum class Paths {
    Names,     // check-ignore: plain names already (it refuses pathspec magic)
    Patterns,  // ls-files: pathspecs, read literally so that "*" in a folder name matches only
               // itself
};

// One git run about the repository whose ".git" lies in `repo`. Git answers
// for that repository alone: none of our GIT_* variables reaches it (an
// inherited GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE or GIT_CONFIG_* would point
// its answer at another repository), and its repository is named, never
// searched for, so a ".git" git cannot open is a failure rather than a search
// that ends in a folder above.
palvo_core::runner::Command git_command(const GitProgram& git, const path& repo,
                                        std::vector<std::string> args, Paths paths,
                                        std::optional<std::string> input = std::nullopt) {
    palvo_core::runner::Command command;
    command.program = git.program;
    command.args = std::move(args);
    command.input = std::move(input);
    command.timeout = kGitTimeout;
    command.unset_prefixes = {"GIT_"};
    // A read-only query writes no refreshed index.
    command.env = {{"GIT_DIR", (repo / ".git").native()}, {"GIT_OPTIONAL_LOCKS", "0"}};
    if (paths == Paths::Patterns) command.env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
    return command;
}

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Paths handed to one ls-files run at most, and their bytes at most, well
// below the system's argument limit.
constexpr std::size_t kLsFilesPaths = 256;
constexpr std::size_t kLsFilesBytes = 64 * 1024;

// Why a git run gave no answer: it could not start, was killed, timed out or
// ended with an exit status other than 0 (or 1 where `one_answers`, as
// check-ignore's "nothing ignored"). None when it answered.
std::optional<std::string> unanswered(const Result<palvo_core::runner::Output>& run,
                                      std::string_view what, bool one_answers) {
    if (!run) return run.error().message();
    const std::string name = "git " + std::string(what);
    if (run->timed_out)
        return name + " took longer than " + std::to_string(kGitTimeout.count()) + " seconds";
    if (run->signal) return name + " was ended by signal " + std::to_string(*run->signal);
    if (run->exit_code == 0 || (one_answers && run->exit_code == 1)) return std::nullopt;
    std::string why = name + " failed with exit status " + std::to_string(run->exit_code);
    std::string err = run->err_text();
    err = err.substr(0, err.find('\n'));
    if (err.size() > 200) err = err.substr(0, 200) + "…";
    if (!err.empty()) why += ": " + err;
    return why;
}

// The NUL-ended paths of a -z listing; none when the listing breaks off
// inside a path.
std::optional<std::vector<std::string>> nul_ended(const std::string& text) {
    if (!text.empty() && text.back() != '\0') return std::nullopt;
    return split_nul(text);
}

std::string unreadable_output(std::string_view what) {
    return "git " + std::string(what) + " answered with output that could not be read";
}

std::string contradicted(std::string_view what, int exit_code) {
    return "git " + std::string(what) + " exited with status " + std::to_string(exit_code) +
           " but answered otherwise";
}

// The statuses of the candidates of one repository, given as their paths
// relative to it, or why git could not tell: every run must answer, and
// answer only about the paths it was asked.
std::expected<std::vector<GitStatus>, std::string> repository_statuses(
    const path& repo, const std::vector<std::string>& rel, const GitProgram& git) {
    std::vector<GitStatus> status(rel.size(), GitStatus::Untracked);
    std::string input;
    for (const std::string& r : rel) {
        input += r;
        input.push_back('\0');
    }
    auto checked =
        git.runner.run(git_command(git, repo, git_args(repo, {"check-ignore", "--stdin", "-z"}),
                                   Paths::Names, std::move(input)));
    if (auto why = unanswered(checked, "check-ignore", true)) return std::unexpected(*why);
    const auto ignored = nul_ended(checked->out);
    if (!ignored) return std::unexpected(unreadable_output("check-ignore"));
    // Exit status 0 says that something is ignored, 1 that nothing is: an
    // answer that names nothing with 0, or something with 1, says both.
    if (ignored->empty() == (checked->exit_code == 0))
        return std::unexpected(contradicted("check-ignore", checked->exit_code));
    std::unordered_map<std::string, std::size_t> index_of;
    for (std::size_t i = 0; i < rel.size(); ++i) index_of.emplace(rel[i], i);
    for (const std::string& p : *ignored) {
        const auto it = index_of.find(p);
        if (it == index_of.end()) return std::unexpected(unreadable_output("check-ignore"));
        status[it->second] = GitStatus::Ignored;
    }

    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < rel.size(); ++i) {
        if (status[i] != GitStatus::Ignored) open.push_back(i);
    }
    std::size_t next = 0;
    while (next < open.size()) {
        std::vector<std::string> args = git_args(repo, {"ls-files", "-z", "--"});
        std::unordered_set<std::string> chunk;
        std::size_t bytes = 0;
        while (next < open.size() && chunk.size() < kLsFilesPaths &&
               (chunk.empty() || bytes + rel[open[next]].size() < kLsFilesBytes)) {
            const std::string& r = rel[open[next++]];
            bytes += r.size() + 1;
            chunk.insert(r);
            args.push_back(r);
        }
        auto listed = git.runner.run(git_command(git, repo, std::move(args), Paths::Patterns));
        if (auto why = unanswered(listed, "ls-files", false)) return std::unexpected(*why);
        const auto tracked = nul_ended(listed->out);
        if (!tracked) return std::unexpected(unreadable_output("ls-files"));
        // Each tracked path is one of the asked paths or lies below one of them.
        for (const std::string& t : *tracked) {
            bool asked = false;
            for (std::size_t end = t.find('/');; end = t.find('/', end + 1)) {
                const std::string head = t.substr(0, end);
                if (chunk.contains(head)) {
                    status[index_of.at(head)] = GitStatus::Tracked;
                    asked = true;
                }
                if (end == std::string::npos) break;
            }
            if (!asked) return std::unexpected(unreadable_output("ls-files"));
        }
    }
    return status;
}

// Git statuses worked out a repository at a time, when its first candidate
// asks; a repository git could not answer for keeps the reason.
class GitOracle {
  public:
    GitOracle(const std::vector<Candidate>& candidates, const GitProgram& git)
        : candidates_(candidates),
          git_(git),
          repo_of_(candidates.size()),
          status_(candidates.size()),
          why_(candidates.size()),
          known_(candidates.size(), false) {
        std::unordered_map<std::string, std::optional<path>> memo;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const path parent = candidates[i].path.parent_path();
            auto it = memo.find(parent.native());
            if (it == memo.end())
                it = memo.emplace(parent.native(), project_with_git(candidates[i].path)).first;
            repo_of_[i] = it->second;
        }
    }

    GitStatus status(std::size_t index) {
        if (!repo_of_[index]) return GitStatus::NoRepository;
        if (!known_[index]) ask(*repo_of_[index]);
        return status_[index];
    }

    // Why git could not tell the status of a candidate of status Unknown.
    [[nodiscard]] const std::string& why(std::size_t index) const { return why_[index]; }

  private:
    void ask(const path& repo) {
        std::vector<std::size_t> members;
        std::vector<std::string> rel;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            if (known_[i] || !repo_of_[i] || *repo_of_[i] != repo) continue;
            members.push_back(i);
            rel.push_back(candidates_[i].path.lexically_relative(repo).native());
        }
        const auto answers = repository_statuses(repo, rel, git_);
        for (std::size_t k = 0; k < members.size(); ++k) {
            status_[members[k]] = answers ? (*answers)[k] : GitStatus::Unknown;
            if (!answers) why_[members[k]] = answers.error();
            known_[members[k]] = true;
        }
    }

    const std::vector<Candidate>& candidates_;
    const GitProgram& git_;
    std::vector<std::optional<path>> repo_of_;
    std::vector<GitStatus> status_;
    std::vector<std::string> why_;
    std::vector<bool> known_;
};

// ---------------------------------------------------------------------------

CleanupItem item_for(const Candidate& c) {
    CleanupItem item;
    item.path = c.path;
    item.label = c.name + "/";
    item.rule_id = std::string(kRuleId);
    item.anchors = {c.project == c.path ? c.path.parent_path() : c.project};
    item.notes = {palvo_core::message::make("project", palvo_core::paths::pretty(c.project))};
    item.selected = true;
    item.kind = palvo_core::ItemKind::Path;
    item.category = owns("DerivedData", c.name) ? palvo_core::Category::Developer
                                                : palvo_core::Category::ProjectArtifacts;
    return item;
}

void lock(CleanupItem& item, LockReason reason) {
    item.lock = reason;
    item.selected = false;
}

}  // namespace

bool owns(std::string_view table_name, std::string_view folder_name) {
    return table_name.size() == folder_name.size() &&
           palvo_core::unicode::ascii_lower(table_name) ==
               palvo_core::unicode::ascii_lower(folder_name);
}

bool is_strong_name(std::string_view folder_name) { return strong_table().has(folder_name); }
bool is_weak_name(std::string_view folder_name) { return weak_table().has(folder_name); }
bool is_never_entered(std::string_view folder_name) { return never_table().has(folder_name); }

bool is_project_marker(std::string_view file_name) {
    return std::find(kProjectMarkers.begin(), kProjectMarkers.end(), file_name) !=
           kProjectMarkers.end();
}

std::optional<path> project_with_git(const path& p) {
    path current = p.parent_path();
    while (!current.empty()) {
        // The entry itself, not what it leads to: a ".git" link, even one to
        // nothing, or a ".git" file is for git to open, and a failure locks.
        // An entry that cannot be looked at may be one too.
        struct stat st {};
        if (::lstat((current / ".git").c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
            return current;
        path up = current.parent_path();
        if (up == current) break;
        current = std::move(up);
    }
    return std::nullopt;
}

Roots resolve_roots(const palvo_core::Settings& settings, const std::vector<path>& roots) {
    std::vector<path> found;
    if (!roots.empty()) {
        for (const path& r : roots)
            found.push_back(palvo_core::paths::expand(palvo_core::paths::display(r)));
    } else {
        found = settings.purge_root_paths();
        const path home = palvo_core::paths::home_dir();
        const bool listed = std::any_of(found.begin(), found.end(), [&home](const path& p) {
            return palvo_core::paths::same_path(p, home, palvo_core::paths::CaseRule::Insensitive);
        });
        if (!listed) found.push_back(home);
    }
    Roots out;
    for (path& p : found) {
        if (!is_folder(p)) {
            if (!roots.empty()) out.skipped.push_back(std::move(p));
            continue;
        }
        std::error_code ec;
        path absolute = std::filesystem::absolute(p, ec);
        out.search.push_back(tidy(ec ? p : absolute));
    }
    return out;
}

Result<std::vector<Candidate>> walk(const std::vector<path>& roots, std::size_t max_depth,
                                    const Progress& progress, const CancelToken& cancel,
                                    std::uint64_t folder_budget) {
    std::vector<Candidate> candidates;
    Walker walker(progress, cancel, folder_budget);
    for (const path& root : roots) {
        const std::size_t limit = roots.size() >= 2 && component_count(root) < 4
                                      ? std::min(kShortRootDepth, max_depth)
                                      : max_depth;
        auto more = walker.walk_root(root, limit, candidates);
        if (!more) return fail(more.error());
        if (!*more) break;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         return palvo_core::paths::less(a.path, b.path);
                     });
    candidates.erase(
        std::unique(candidates.begin(), candidates.end(),
                    [](const Candidate& a, const Candidate& b) { return a.path == b.path; }),
        candidates.end());
    return candidates;
}

std::vector<GitStatus> git_statuses(const std::vector<Candidate>& candidates,
                                    const GitProgram& git) {
    GitOracle oracle(candidates, git);
    std::vector<GitStatus> out;
    out.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) out.push_back(oracle.status(i));
    return out;
}

Result<ScanReport> scan(const Engine& engine, const PurgeOptions& options, const Progress& progress,
                        const CancelToken& cancel, const GitProgram& git,
                        std::uint64_t folder_budget) {
    // What the scan judges, it judges as of its start.
    const auto began = std::chrono::system_clock::now();
    const Roots resolved = resolve_roots(engine.config, options.roots);
    for (const path& skipped : resolved.skipped)
        progress.publish(Warning{notes::search_folder_skipped(palvo_core::paths::pretty(skipped))});
    const std::vector<path>& roots = resolved.search;
    if (roots.empty()) {
        progress.publish(Warning(notes::note(notes::kNoSearchFolder)));
        return fail(PalvoError::nothing_to_do());
    }
    const std::size_t depth_limit = options.max_depth.value_or(kDefaultDepth);
    progress.publish(Phase{
        "purge", "searching " + std::to_string(roots.size()) + " location(s) for build artefacts"});
    progress.tick(0, std::nullopt, std::nullopt);

    auto walked = walk(roots, depth_limit, progress, cancel, folder_budget);
    if (!walked) return fail(walked.error());
    const std::vector<Candidate>& candidates = *walked;
    progress.publish(Note{std::to_string(candidates.size()) + " artefact folders found"});

    progress.publish(Phase{"verify", "checking git status and ages"});
    const std::uint64_t threshold = options.min_age.value_or(engine.config.purge_min_age_days);
    const double threshold_days = static_cast<double>(threshold);
    const bool active_build_check = !options.all && threshold > 0;
    GitOracle oracle(candidates, git);

    std::vector<CleanupItem> items;
    items.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        if (cancel.is_cancelled()) return fail(PalvoError::cancelled());
        progress.tick(i + 1, candidates.size(), c.path);
        CleanupItem item = item_for(c);
        item.scanned = palvo_core::model::Scanned::of(item.path, began);

        if (!options.all) {
            switch (oracle.status(i)) {
                case GitStatus::Ignored:
                    item.notes = {notes::note(notes::kGitIgnored)};
                    break;
                case GitStatus::Tracked:
                    lock(item, LockReason::Protected);
                    item.notes = {notes::note(notes::kGitTracked)};
                    break;
                case GitStatus::Untracked:
                    item.notes = {notes::note(notes::kGitUntracked)};
                    break;
                case GitStatus::Unknown:
                    // A repository git cannot answer for may track this folder.
                    lock(item, LockReason::Protected);
                    item.notes = {notes::git_unanswered(oracle.why(i))};
                    break;
                case GitStatus::NoRepository: {
                    const std::optional<double> age = age_days(c.path);
                    if (!age) {
                        item.notes = {notes::note(notes::kAgeUnknown)};
                    } else if (*age >= threshold_days) {
                        item.notes = {notes::outside_git(whole_days(*age))};
                    } else {
                        lock(item, LockReason::Protected);
                        item.notes = {notes::young_outside_git(whole_days(*age))};
                    }
                    break;
                }
            }
        }

        if (!item.lock) {
            const double age = age_days(c.path).value_or(0.0);
            if (active_build_check && age < threshold_days) {
                lock(item, LockReason::Protected);
                item.notes = {notes::active_build(whole_days(age))};
            } else if (!c.strong) {
                item.selected = false;
                notes::append(item.notes, notes::note(notes::kNameOnly));
            }
        }

        if (auto verdict = engine.judge(item)) verdict->apply_to(item);
        if (!writable_by_us(item.path, engine.ids)) {
            lock(item, LockReason::NotOwned);
            item.notes = {notes::note(notes::kNotOwned)};
        }
        items.push_back(std::move(item));
    }

    if (!items.empty()) {
        progress.publish(Phase{"measure", "measuring artefacts"});
        auto measured = measure_items(items, MeasureNote::Appended, cancel, progress);
        if (!measured) return fail(measured.error());
        // A volume mounted inside an artefact folder: as the daily cleanup has it.
        for (std::size_t i = 0; i < items.size(); ++i)
            clean::mark_mounts(engine, items[i], (*measured)[i]);
    }

    std::stable_sort(items.begin(), items.end(), [](const CleanupItem& a, const CleanupItem& b) {
        if (a.allocated != b.allocated) return a.allocated > b.allocated;
        return palvo_core::paths::less(a.path, b.path);
    });
    ScanReport report;
    report.items = std::move(items);
    return report;
}

}  // namespace palvo_engine::purge
