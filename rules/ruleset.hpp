// Cleanup rules as written in rule files, and the rule set loaded from the
// built-in text and the user's rule folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/settings.hpp"

namespace palvo_rules {

using palvo_core::model::Category;

// How a match becomes items: "path" removes a matched folder whole, "contents"
// empties it and keeps it, "files" makes every regular file in it an item.
enum class RuleMode { Path, Contents, Files };

// The text the rule files use: "path", "contents", "files".
[[nodiscard]] std::string_view wire_name(RuleMode mode);

// One cleanup rule as written; the fields keep the order of the file format.
struct Rule {
    std::string id;
    Category category;
    std::string title;
    std::vector<std::string> patterns;
    RuleMode mode = RuleMode::Path;
    std::vector<std::string> os;
    std::vector<std::string> protect;
    std::uint64_t min_age_days = 0;
    bool select_by_default = true;
    bool needs_admin = false;
    std::vector<std::string> skip_if_running;
    bool risky = false;
    std::optional<std::string> note;
};

// The reader of a rule's `category`: the category that Category::parse gives,
// or the description "unknown category `{text}`" with the text as written.
[[nodiscard]] std::expected<Category, std::string> category_from_str(std::string_view text);

// The rules that apply to this system, and one warning per rule file that
// could not be used. Built by load(); read only afterwards.
struct RuleSet {
    std::vector<Rule> rules;
    std::vector<std::string> warnings;

    // The built-in rules, then the user's files from config_dir/rules, kept when
    // meant for macOS and enabled in `settings`, sorted by category then id.
    // Never fails: unusable user files become warnings. Reads the file system.
    [[nodiscard]] static RuleSet load(const palvo_core::settings::Settings& settings);

    // Appends every rule of `text`, or (when any part of it is unusable) no rule
    // and the one warning "{label}: {description}".
    void parse_str(std::string_view text, std::string_view label);

    // Parses every "*.toml" entry of config_dir/rules in byte order of the names;
    // an entry that is no regular file of its own or cannot be read as UTF-8
    // gives "{path}: could not read" (": larger than {} bytes" added for a file
    // over the cap). A pattern that cannot mean what it says (pattern_problem)
    // is dropped from its rule with "{path}: rule `{id}`: pattern `{}` refused:
    // {problem}". A missing or unlistable folder adds nothing and no warning.
    // Blocks on I/O; may run a command a pattern names.
    void merge_user_rules(const std::filesystem::path& config_dir);
};

}  // namespace palvo_rules
