// Rule patterns turned into existing paths: variables, anchors, glob expansion
// and the protection lists that drop matches.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.hpp"
#include "core/progress.hpp"
#include "core/runner.hpp"
#include "rules/ruleset.hpp"

namespace palvo_rules {

using palvo_core::CancelToken;
using palvo_core::glob::Glob;

// Folder entries one pattern's expansion reads at most: "/**" would otherwise
// walk the whole machine.
inline constexpr std::size_t kEntriesPerPattern = 200000;

// The outputs of the few commands a pattern may name ("$(brew --prefix)"),
// each run at most once per cache. Thread-safe: the lock guards the map only
// and is never held while a command runs, so two threads that miss at the same
// moment may both run it (the later store wins).
class CommandCache {
  public:
    // Commands run through `runner`, which must outlive the cache.
    explicit CommandCache(palvo_core::runner::Runner& runner) : runner_(&runner) {}
    CommandCache(const CommandCache&) = delete;
    CommandCache& operator=(const CommandCache&) = delete;

    // The value of a command text: its trimmed output when it is one of
    // "brew --prefix", "brew --repository", "getconf DARWIN_USER_CACHE_DIR",
    // starts, exits 0 and prints text beginning with "/"; none otherwise
    // (other commands are never run). Blocks while the command runs.
    [[nodiscard]] std::optional<std::string> value(const std::string& command);

  private:
    palvo_core::runner::Runner* runner_;
    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>, std::less<>> entries_;
};

// The process-wide cache, running commands through the system runner.
[[nodiscard]] CommandCache& command_cache();

// One existing path that a pattern denotes, with the pattern's anchor.
struct Match {
    std::filesystem::path path;
    std::filesystem::path anchor;

    friend bool operator==(const Match&, const Match&) = default;
};

// The pattern with "$(command)", a leading "~", "${NAME}" and a leading "$NAME"
// resolved; none when any of them cannot be. A command's value and a braced
// variable's value are never searched again. May run a command (blocks).
[[nodiscard]] std::optional<std::string> resolve_variables(std::string_view pattern,
                                                           CommandCache& cache = command_cache());

// Why a pattern cannot mean what it says, or none when it can: a variable that
// is not set, an unclosed "$(" or "${", a relative path, ".." anywhere (before
// a wildcard it leaves the anchor, after one it would climb out of what the
// wildcard matched), or a component that is no valid glob. A command without
// a value (a tool not installed here) is no such reason. May run a command.
[[nodiscard]] std::optional<std::string> pattern_problem(std::string_view pattern,
                                                         CommandCache& cache = command_cache());

// The value of an environment variable when set, valid UTF-8 and not empty;
// "HOME" always gives the home folder.
[[nodiscard]] std::optional<std::string> env_value(std::string_view name);

// The folder named by the pattern's literal prefix (the parent of the path when
// the pattern has no wildcard). None when it cannot be resolved, is not
// absolute after resolving, or climbs with ".." before its first wildcard.
[[nodiscard]] std::optional<std::filesystem::path> anchor_for(
    std::string_view pattern, CommandCache& cache = command_cache());

// Every entry one to `depth` levels below `folder`, each folder's entries right
// after it, never following symbolic links nor entering or giving a mount
// point; unreadable parts are skipped.
[[nodiscard]] std::vector<std::filesystem::path> descendants(const std::filesystem::path& folder,
                                                             std::size_t depth);

// The glob compiled so that "*" and "?" stay within one path component; none
// when it does not compile.
[[nodiscard]] std::optional<Glob> glob_matcher(std::string_view glob);

// How one pattern's expansion ended.
struct Expansion {
    std::vector<Match> matches;  // in path order; empty unless the walk ran to its end
    bool cancelled = false;      // the token was set while it walked
    bool over_budget = false;    // it read more than its budget of folder entries
    // Mount points it met at or below the anchor and left out: never entered, and
    // never a match of `**` (a volume, or a folder or file bound there again).
    std::vector<std::filesystem::path> left_out;
};

// The existing paths the pattern denotes, each with the pattern's anchor, in
// path order (component by component, bytewise). Empty when the pattern cannot
// be resolved or expanded, holds ".." after a wildcard, or reads more than
// `max_entries` folder entries; the token is checked at every entry read.
// Reads the file system; may run a command.
[[nodiscard]] Expansion expand_pattern(std::string_view pattern, const CancelToken& cancel,
                                       std::size_t max_entries = kEntriesPerPattern,
                                       CommandCache& cache = command_cache());
// The matches of expand_pattern with a token nobody sets.
[[nodiscard]] std::vector<Match> expand_pattern(std::string_view pattern,
                                                CommandCache& cache = command_cache());

// A rule's compiled `protect` list. Entries that resolve to an absolute text
// test a match's whole path; the others test the parts below its anchor, with
// "*" crossing "/". Entries that compile in no form are left out.
struct Protector {
    std::vector<Glob> absolute;
    std::vector<Glob> relative;

    Protector() = default;
    explicit Protector(const Rule& rule, CommandCache& cache = command_cache());

    // True when an absolute entry matches the path, or a relative entry matches
    // the path, or one of its ancestors, as written below the anchor.
    [[nodiscard]] bool is_protected(const std::filesystem::path& path,
                                    const std::filesystem::path& anchor) const;
};

// A rule ready to match, owning the rule and its protection list.
struct PreparedRule {
    Rule rule;
    Protector protector;

    // `max_entries`: the budget of each pattern's expansion.
    explicit PreparedRule(Rule rule, CommandCache& cache = command_cache(),
                          std::size_t max_entries = kEntriesPerPattern);

    // The matches of every pattern in the rule's order, without protected ones
    // and without repeats of an equal path under an equal anchor. A pattern
    // over its budget adds nothing and the warning "rule `{id}`: pattern `{}`
    // read more than {} entries; its matches are left out"; a mount point the
    // walk left out adds the warning "mounted-volume-left-out" naming it. Once
    // the token is set the walk stops and the answer is empty.
    [[nodiscard]] std::vector<Match> matches(
        const CancelToken& cancel, std::vector<palvo_core::progress::Warning>& warnings) const;
    // The same with a token nobody sets, the warnings dropped.
    [[nodiscard]] std::vector<Match> matches() const;

  private:
    CommandCache* cache_;
    std::size_t max_entries_;
};

}  // namespace palvo_rules
