// Resolves pattern variables, expands patterns under their anchors, and applies protection lists.
#include "rules/expand.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/bytes.hpp"
#include "core/folder.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace palvo_rules {

namespace fs = std::filesystem;
using palvo_core::unicode::lossy_utf8;
using palvo_core::unicode::trim;

namespace {

// Only these commands may be named in a pattern; anything else is never run.
constexpr std::array<std::string_view, 3> kAllowedCommands = {
    "brew --prefix",
    "brew --repository",
    "getconf DARWIN_USER_CACHE_DIR",
};

constexpr std::size_t kStarStarDepth = 6;

bool has_wildcard(std::string_view component) {
    return component.find_first_of("*?[{") != std::string_view::npos;
}

std::string home_text() { return lossy_utf8(palvo_core::paths::home_dir().native()); }

// Metadata can be read, following a final symbolic link.
bool exists_following(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Metadata can be read without following a final symbolic link (a dangling link counts).
bool exists_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir_following(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void strip_trailing_slashes(std::string& text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
}

// The words of a command text, split at white space.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < text.size() &&
               !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// The entries an expansion may still read: false once the token is set or
// the budget is spent, and from then on.
class Budget {
  public:
    Budget(const CancelToken& cancel, std::size_t max_entries)
        : cancel_(cancel), left_(max_entries) {}

    [[nodiscard]] bool take() {
        if (cancelled_ || over_) return false;
        if (cancel_.is_cancelled()) {
            cancelled_ = true;
            return false;
        }
        if (left_ == 0) {
            over_ = true;
            return false;
        }
        --left_;
        return true;
    }
    [[nodiscard]] bool stopped() const { return cancelled_ || over_; }
    [[nodiscard]] bool cancelled() const { return cancelled_; }
    [[nodiscard]] bool over() const { return over_; }

  private:
    const CancelToken& cancel_;
    std::size_t left_;
    bool cancelled_ = false;
    bool over_ = false;
};

// Adds the mount points a listing of `folder` left out to `left_out`: the
// folder itself when it is one, else its entries that are.
void note_left_out(const fs::path& folder, const palvo_core::folder::Listing& listing,
                   std::vector<fs::path>& left_out) {
    if (listing.mounted) {
        left_out.push_back(folder);
        return;
    }
    for (const auto& name : listing.left_out) left_out.push_back(folder / name);
}

// The entries below `folder`, `depth` levels down. A mount point, `folder`
// itself included, is left out (in `left_out`) with everything it shows: it
// belongs to its volume.
void descend(const fs::path& folder, std::size_t depth, Budget& budget, std::vector<fs::path>& out,
             std::vector<fs::path>& left_out) {
    if (depth == 0) return;
    auto listing = palvo_core::folder::list(folder, palvo_core::folder::Follow::Links);
    if (!listing) return;
    note_left_out(folder, *listing, left_out);
    for (const auto& entry : listing->entries) {
        if (!budget.take()) break;
        fs::path child = folder / entry.name;
        out.push_back(child);
        if (entry.type == palvo_core::folder::EntryType::Folder)
            descend(child, depth - 1, budget, out, left_out);
    }
}

// A pattern with its variables resolved, or why not: a problem's text, or
// an empty text when only a command had no value.
std::expected<std::string, std::string> resolve(std::string_view pattern, CommandCache& cache) {
    std::string text(trim(pattern));
    if (text.empty()) return std::unexpected(std::string("it is empty"));

    // Command substitution. The search goes on after the inserted output, so an
    // output that itself holds "$(" is taken as it is and cannot loop.
    for (std::size_t from = 0;;) {
        const auto open = text.find("$(", from);
        if (open == std::string::npos) break;
        const auto close = text.find(')', open + 2);
        if (close == std::string::npos) return std::unexpected(std::string("`$(` is not closed"));
        const std::string command(trim(std::string_view(text).substr(open + 2, close - open - 2)));
        auto value = cache.value(command);
        if (!value) return std::unexpected(std::string());
        text = text.substr(0, open) + *value + text.substr(close + 1);
        from = open + value->size();
    }

    if (text == "~" || text.starts_with("~/") || text.starts_with("~\\"))
        text = home_text() + text.substr(1);

    const auto unset = [](std::string_view name) {
        return std::unexpected("variable `" + std::string(name) + "` is not set");
    };
    for (std::size_t from = 0;;) {
        const auto open = text.find("${", from);
        if (open == std::string::npos) break;
        const auto close = text.find('}', open + 2);
        if (close == std::string::npos) return std::unexpected(std::string("`${` is not closed"));
        const std::string_view name = std::string_view(text).substr(open + 2, close - open - 2);
        auto value = env_value(name);
        if (!value) return unset(name);
        text = text.substr(0, open) + *value + text.substr(close + 1);
        from = open + value->size();
    }

    if (text.starts_with('$')) {
        const auto separator = text.find_first_of("/\\", 1);
        const auto name_end = separator == std::string::npos ? text.size() : separator;
        const std::string_view name = std::string_view(text).substr(1, name_end - 1);
        auto value = env_value(name);
        if (!value) return unset(name);
        text = *value + text.substr(name_end);
    }
    return text;
}

void sort_unique(std::vector<fs::path>& paths) {
    // path::compare goes component by component, each compared by its bytes.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace

std::optional<std::string> CommandCache::value(const std::string& command) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(command); it != entries_.end()) return it->second;
    }
    std::optional<std::string> result;
    if (std::find(kAllowedCommands.begin(), kAllowedCommands.end(), command) !=
        kAllowedCommands.end()) {
        auto words = split_words(command);
        palvo_core::runner::Command run;
        run.program = words.front();
        run.args.assign(words.begin() + 1, words.end());
        if (auto output = runner_->run(run); output && output->success()) {
            std::string text = output->text();
            if (!text.empty() && text.front() == '/') result = std::move(text);
        }
    }
    std::lock_guard lock(mutex_);
    entries_[command] = result;
    return result;
}

CommandCache& command_cache() {
    static CommandCache cache(palvo_core::runner::system_runner());
    return cache;
}

std::optional<std::string> env_value(std::string_view name) {
    if (name == "HOME") return home_text();
    if (name.empty()) return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0' || !palvo_core::unicode::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> resolve_variables(std::string_view pattern, CommandCache& cache) {
    auto resolved = resolve(pattern, cache);
    if (!resolved) return std::nullopt;
    return std::move(*resolved);
}

std::optional<std::string> pattern_problem(std::string_view pattern, CommandCache& cache) {
    auto resolved = resolve(pattern, cache);
    if (!resolved) {
        if (resolved.error().empty()) return std::nullopt;
        return std::move(resolved.error());
    }
    strip_trailing_slashes(*resolved);
    if (resolved->empty() || resolved->front() != '/') return "it is not an absolute path";
    for (const auto& component : fs::path(*resolved)) {
        const std::string& name = component.native();
        if (name == "..") return "it climbs with `..`";
        if (name != "/" && has_wildcard(name) && !glob_matcher(lossy_utf8(name)))
            return "`" + lossy_utf8(name) + "` is not a valid glob";
    }
    return std::nullopt;
}

std::optional<fs::path> anchor_for(std::string_view pattern, CommandCache& cache) {
    auto resolved = resolve_variables(pattern, cache);
    if (!resolved) return std::nullopt;
    strip_trailing_slashes(*resolved);
    // A relative pattern would be looked up from whatever the working folder
    // happens to be; a rule may only name absolute places.
    if (resolved->empty() || resolved->front() != '/') return std::nullopt;

    const fs::path full(*resolved);
    fs::path anchor;
    for (const auto& component : full) {
        const std::string& name = component.native();
        if (name == "/") {
            anchor = "/";
        } else if (name == ".") {
            continue;
        } else if (name == "..") {
            return std::nullopt;
        } else if (has_wildcard(name)) {
            return anchor.empty() ? fs::path("/") : anchor;
        } else {
            anchor /= component;
        }
    }
    fs::path parent = palvo_core::paths::lexical_form(full).parent_path();
    return parent.empty() ? fs::path("/") : parent;
}

std::vector<fs::path> descendants(const fs::path& folder, std::size_t depth) {
    std::vector<fs::path> out;
    const CancelToken never;
    Budget budget(never, SIZE_MAX);
    std::vector<fs::path> left_out;
    descend(folder, depth, budget, out, left_out);
    return out;
}

std::optional<Glob> glob_matcher(std::string_view glob) {
    auto compiled = Glob::compile(glob, palvo_core::glob::Slash::Stops);
    if (!compiled) return std::nullopt;
    return std::move(*compiled);
}

Expansion expand_pattern(std::string_view pattern, const CancelToken& cancel,
                         std::size_t max_entries, CommandCache& cache) {
    Expansion out;
    const auto anchor = anchor_for(pattern, cache);
    if (!anchor) return out;
    auto resolved = resolve_variables(pattern, cache);
    if (!resolved) return out;
    strip_trailing_slashes(*resolved);
    if (resolved->empty() || resolved->front() != '/') return out;
    // A match is offered in the one form protections are matched against:
    // "~/Library/Caches//x" and "~/Library/Caches/./x" offer "~/Library/Caches/x".
    const fs::path full = palvo_core::paths::lexical_form(*resolved);

    std::vector<std::string> components;
    for (const auto& component : full) {
        const std::string& name = component.native();
        if (name == ".") continue;
        // Before a wildcard ".." has already left the pattern without an
        // anchor; after one it would climb out of what the wildcard matched
        // ("~/*/../../*" is not "~/*/*"), so the pattern denotes nothing.
        if (name == "..") return out;
        components.push_back(name == "/" ? name : lossy_utf8(name));
    }
    if (!exists_following(*anchor)) return out;

    const auto first = std::find_if(components.begin(), components.end(),
                                    [](const std::string& c) { return has_wildcard(c); });
    if (first == components.end()) {
        // The anchor is the top of what the pattern names: a volume mounted
        // there is left out with all it shows, as a wildcard's walk leaves it.
        if (!exists_entry(full)) return out;
        if (palvo_core::fs::is_mount_point(*anchor)) {
            out.left_out.push_back(*anchor);
        } else {
            out.matches.push_back(Match{full, *anchor});
        }
        return out;
    }

    Budget budget(cancel, max_entries);
    std::vector<fs::path> current{*anchor};
    for (auto step = first; step != components.end() && !current.empty(); ++step) {
        std::vector<fs::path> next;
        if (*step == "**") {
            for (const auto& base : current)
                descend(base, kStarStarDepth, budget, next, out.left_out);
        } else {
            const auto glob = glob_matcher(*step);
            if (!glob) return out;
            const bool last = std::next(step) == components.end();
            for (const auto& base : current) {
                // A folder walked (the anchor first) that is itself a mount
                // point is left out; below it, a mount point may be the match
                // itself (shown as what it is), but is never walked into.
                auto listing = palvo_core::folder::list(base, palvo_core::folder::Follow::Links,
                                                        palvo_core::folder::MountPoints::Shown);
                if (!listing) continue;
                if (listing->mounted) {
                    out.left_out.push_back(base);
                    continue;
                }
                for (const auto& item : listing->entries) {
                    if (!budget.take()) break;
                    if (!glob->matches(lossy_utf8(item.name))) continue;
                    fs::path entry = base / item.name;
                    if (item.mount && !last) {
                        out.left_out.push_back(std::move(entry));
                    } else if (last || is_dir_following(entry)) {
                        next.push_back(std::move(entry));
                    }
                }
                if (budget.stopped()) break;
            }
        }
        if (budget.stopped()) {
            out.cancelled = budget.cancelled();
            out.over_budget = budget.over();
            return out;
        }
        sort_unique(next);
        current = std::move(next);
    }

    for (auto& p : current) {
        if (exists_entry(p)) out.matches.push_back(Match{std::move(p), *anchor});
    }
    return out;
}

std::vector<Match> expand_pattern(std::string_view pattern, CommandCache& cache) {
    return expand_pattern(pattern, CancelToken(), kEntriesPerPattern, cache).matches;
}

Protector::Protector(const Rule& rule, CommandCache& cache) {
    for (const auto& entry : rule.protect) {
        const std::string text =
            palvo_core::glob::lexical_form(resolve_variables(entry, cache).value_or(entry));
        if (!text.empty() && text.front() == '/') {
            if (auto glob = glob_matcher(text)) {
                absolute.push_back(std::move(*glob));
                continue;
            }
        }
        if (auto glob = Glob::compile("**/" + text, palvo_core::glob::Slash::Crosses)) {
            relative.push_back(std::move(*glob));
        } else if (auto as_written = glob_matcher(entry)) {
            relative.push_back(std::move(*as_written));
        }
    }
}

bool Protector::is_protected(const fs::path& path, const fs::path& anchor) const {
    if (absolute.empty() && relative.empty()) return false;
    const std::string whole = lossy_utf8(path.native());
    for (const auto& glob : absolute) {
        if (glob.matches(whole)) return true;
    }
    if (relative.empty()) return false;
    for (fs::path current = path;;) {
        const auto below = palvo_core::paths::relative_below(anchor, current);
        if (!below) break;
        const std::string text = lossy_utf8(below->native());
        for (const auto& glob : relative) {
            if (glob.matches(text)) return true;
        }
        fs::path parent = current.parent_path();
        if (parent == current) break;
        current = std::move(parent);
    }
    return false;
}

PreparedRule::PreparedRule(Rule rule_in, CommandCache& cache, std::size_t max_entries)
    : rule(std::move(rule_in)), protector(rule, cache), cache_(&cache), max_entries_(max_entries) {}

std::vector<Match> PreparedRule::matches(
    const CancelToken& cancel, std::vector<palvo_core::progress::Warning>& warnings) const {
    std::vector<Match> kept;
    // Seen (path, anchor) pairs: a rule can match tens of thousands of paths,
    // so a repeat is found by hashing rather than by searching what is kept.
    std::unordered_set<std::string> seen;
    for (const auto& pattern : rule.patterns) {
        Expansion expansion = expand_pattern(pattern, cancel, max_entries_, *cache_);
        if (expansion.cancelled) return {};
        if (expansion.over_budget) {
            warnings.push_back("rule `" + rule.id + "`: pattern `" + pattern + "` read more than " +
                               palvo_core::bytes::format_thousands(max_entries_) +
                               " entries; its matches are left out");
            continue;
        }
        for (const auto& where : expansion.left_out) {
            warnings.emplace_back(palvo_core::message::make("mounted-volume-left-out",
                                                            palvo_core::paths::display(where)));
        }
        for (auto& match : expansion.matches) {
            if (protector.is_protected(match.path, match.anchor)) continue;
            std::string key = match.path.native();
            key.push_back('\0');
            key += match.anchor.native();
            if (!seen.insert(std::move(key)).second) continue;
            kept.push_back(std::move(match));
        }
    }
    return kept;
}

std::vector<Match> PreparedRule::matches() const {
    std::vector<palvo_core::progress::Warning> dropped;
    return matches(CancelToken(), dropped);
}

}  // namespace palvo_rules
