// Reads rule texts into Rule records with strict typing, and gathers the user's rule files.
#include "rules/ruleset.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <expected>
#include <string>

#include "core/folder.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/settings.hpp"
#include "core/unicode.hpp"
#include "rules/builtin.hpp"
#include "rules/expand.hpp"

namespace palvo_rules {

namespace {

// A value, or a message for the user. The readers below name only the key and the problem;
// read_rule_file puts the rule's number in front, and parse_str puts the file's label before that.
template <class T>
using Read = std::expected<T, std::string>;

// The article is part of the text so that it can follow "found" directly, as in "found an
// integer".
std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// For `title = 5` this gives: invalid type for `title`: expected a string, found an integer.
std::string wrong_type(std::string_view key, std::string_view expected, const toml::node& found) {
    return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected) +
           ", found " + std::string(type_name(found));
}

Read<std::string> read_string(std::string_view key, const toml::node& node) {
    // as_string gives null for every other node type, so nothing is converted: the number 5 is
    // refused and not read as "5".
    if (const auto* s = node.as_string()) return s->get();
    return std::unexpected(wrong_type(key, "a string", node));
}

// All or nothing: one element of another type refuses the whole list, so a rule never runs with
// part of its patterns or protect entries. An empty array is accepted.
Read<std::vector<std::string>> read_strings(std::string_view key, const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) return std::unexpected(wrong_type(key, "an array of strings", node));
    std::vector<std::string> out;
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
        const auto* s = (*array)[i].as_string();
        if (s == nullptr) {
            // Elements are counted from 1 in messages. `os = ["macos", 3]` is reported as element
            // 2, found an integer.
            return std::unexpected("invalid type for `" + std::string(key) + "` element " +
                                   std::to_string(i + 1) + ": expected a string, found " +
                                   std::string(type_name((*array)[i])));
        }
        out.push_back(s->get());
    }
    return out;
}

Read<bool> read_bool(std::string_view key, const toml::node& node) {
    if (const auto* b = node.as_boolean()) return b->get();
    return std::unexpected(wrong_type(key, "a boolean", node));
}

Read<std::uint64_t> read_count(std::string_view key, const toml::node& node) {
    const auto* i = node.as_integer();
    if (i == nullptr) return std::unexpected(wrong_type(key, "a non-negative integer", node));
    // TOML integers are signed. The check has to come before the cast below, which would turn -1
    // into 18446744073709551615, an age no file could reach. A value such as 7.0 is a
    // floating-point number and has already been refused above.
    if (i->get() < 0) {
        return std::unexpected("invalid value for `" + std::string(key) +
                               "`: expected a non-negative integer, found " +
                               std::to_string(i->get()));
    }
    return static_cast<std::uint64_t>(i->get());
}

Read<RuleMode> read_mode(const toml::node& node) {
    auto text = read_string("mode", node);
    if (!text) return std::unexpected(text.error());
    // Compares with wire_name, so reading and writing share one spelling, and the match is exact:
    // "Path" is refused. A new mode must be added to this list, to wire_name and to the message
    // below.
    for (RuleMode m : {RuleMode::Path, RuleMode::Contents, RuleMode::Files}) {
        if (*text == wire_name(m)) return m;
    }
    return std::unexpected("unknown variant `" + *text +
                           "` for `mode`, expected one of `path`, `contents`, `files`");
}

// Reads one rule table; every present key must have its type, absent keys take
// their defaults, unknown keys are passed over.
Read<Rule> read_rule(const toml::table& table) {
    // Starts from the defaults of Rule; a field is overwritten only when its key is present. Keys
    // are checked in a fixed order and the first problem ends the reading, so one message comes
    // out per rule even when several keys are wrong.
    Rule rule;
    const toml::node* id = table.get("id");
    if (id == nullptr) return std::unexpected("missing field `id`");
    auto id_text = read_string("id", *id);
    if (!id_text) return std::unexpected(id_text.error());
    rule.id = std::move(*id_text);

    const toml::node* category = table.get("category");
    if (category == nullptr) return std::unexpected("missing field `category`");
    auto category_text = read_string("category", *category);
    if (!category_text) return std::unexpected(category_text.error());
    // The text has the right type by now, but it must also name a category that Category::parse
    // accepts; otherwise its message is passed on.
    auto parsed = category_from_str(*category_text);
    if (!parsed) return std::unexpected(parsed.error());
    rule.category = *parsed;

    if (const auto* n = table.get("title")) {
        auto v = read_string("title", *n);
        if (!v) return std::unexpected(v.error());
        rule.title = std::move(*v);
    }
    const toml::node* patterns = table.get("patterns");
    // The key is required, but its list may be empty. Such a rule is read without complaint and
    // has nothing to expand.
    if (patterns == nullptr) return std::unexpected("missing field `patterns`");
    auto pattern_list = read_strings("patterns", *patterns);
    if (!pattern_list) return std::unexpected(pattern_list.error());
    rule.patterns = std::move(*pattern_list);

    if (const auto* n = table.get("mode")) {
        auto v = read_mode(*n);
        if (!v) return std::unexpected(v.error());
        rule.mode = *v;
    }
    // Both keys hold string lists, so the loop goes over pairs of key and pointer to member, and
    // `rule.*field` picks the field to fill. A further list field can be added as another pair.
    for (auto [key, field] : {std::pair{"os", &Rule::os}, std::pair{"protect", &Rule::protect}}) {
        if (const auto* n = table.get(key)) {
            auto v = read_strings(key, *n);
            if (!v) return std::unexpected(v.error());
            rule.*field = std::move(*v);
        }
    }
    if (const auto* n = table.get("min_age_days")) {
        auto v = read_count("min_age_days", *n);
        if (!v) return std::unexpected(v.error());
        rule.min_age_days = *v;
    }
    // The same scheme for the boolean fields. The two lists cannot be joined, because pointers to
    // members of different types do not fit one initializer list.
    for (auto [key, field] : {std::pair{"select_by_default", &Rule::select_by_default},
                              std::pair{"needs_admin", &Rule::needs_admin}}) {
        if (const auto* n = table.get(key)) {
            auto v = read_bool(key, *n);
            if (!v) return std::unexpected(v.error());
            rule.*field = *v;
        }
    }
    if (const auto* n = table.get("skip_if_running")) {
        auto v = read_strings("skip_if_running", *n);
        if (!v) return std::unexpected(v.error());
        rule.skip_if_running = std::move(*v);
    }
    if (const auto* n = table.get("risky")) {
        auto v = read_bool("risky", *n);
        if (!v) return std::unexpected(v.error());
        rule.risky = *v;
    }
    if (const auto* n = table.get("note")) {
        auto v = read_string("note", *n);
        if (!v) return std::unexpected(v.error());
        rule.note = std::move(*v);
    }
    return rule;
}

// Reads a whole rule text: all of its rules, or the first problem found.
Read<std::vector<Rule>> read_rule_file(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The position is where the parser says the faulty part begins. parse_error derives from a
        // standard exception, so it has to be caught before the general handler, or the line and
        // column would be lost.
        const auto& where = e.source().begin;
        return std::unexpected(std::string(e.description()) + " at line " +
                               std::to_string(where.line) + ", column " +
                               std::to_string(where.column));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    std::vector<Rule> rules;
    const toml::node* list = root.get("rule");
    // A text without any `rule` key, an empty file for example, is valid and gives no rules.
    if (list == nullptr) return rules;
    const auto* array = list->as_array();
    // Reached when a single table is written as `[rule]` in place of `[[rule]]`: expected an array
    // of tables, found a table.
    if (array == nullptr) return std::unexpected(wrong_type("rule", "an array of tables", *list));
    for (std::size_t i = 0; i < array->size(); ++i) {
        const auto* table = (*array)[i].as_table();
        if (table == nullptr) {
            return std::unexpected("rule " + std::to_string(i + 1) + ": expected a table, found " +
                                   std::string(type_name((*array)[i])));
        }
        auto rule = read_rule(*table);
        // Returning here also discards the rules already read. With a fault in the third of five
        // rules the caller gets "rule 3: ..." and none of the five.
        if (!rule) return std::unexpected("rule " + std::to_string(i + 1) + ": " + rule.error());
        rules.push_back(std::move(*rule));
    }
    return rules;
}

// The name's extension is "toml" exactly: the text after its last dot, where a
// dot that opens the name does not count.
bool has_toml_extension(const std::string& name) {
    // "a.b.toml" passes; ".toml" fails because its only dot opens the name; "a.TOML" fails because
    // the comparison is by exact bytes. For "a." the text after the dot is empty, which compare
    // handles since the start may equal the length.
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           name.compare(dot + 1, std::string::npos, "toml") == 0;
}

// The whole file as valid UTF-8 text, or the reason it cannot be used. A
// file of our rules folder is read only as a regular file of its own (no
// link, no pipe or device) and only up to the cap.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& file) {
    namespace read_file = palvo_core::read_file;
    auto text =
        read_file::read_regular(file, read_file::kRuleFileMax, read_file::LinkPolicy::NoFollow);
    // Size gets a message of its own, with the cap, since the user can act on it. It must be
    // tested before the general case below, which would also catch it.
    if (!text && read_file::is_too_large(text.error()))
        return std::unexpected("could not read: larger than " +
                               std::to_string(read_file::kRuleFileMax) + " bytes");
    // A failed read and bytes that are not UTF-8 share one message. The order of the two tests
    // matters: the text may be looked at only when the read succeeded.
    if (!text || !palvo_core::unicode::is_valid_utf8(*text))
        return std::unexpected(std::string("could not read"));
    return std::move(*text);
}

// Drops the patterns of a user rule that cannot mean what they say, each
// with a warning naming the file, the rule and the pattern.
void refuse_meaningless_patterns(Rule& rule, std::string_view label,
                                 std::vector<std::string>& warnings) {
    // The predicate also writes the warning. erase_if applies it exactly once to each element, so
    // each refused pattern is reported once and in its written order. A rule that loses all its
    // patterns stays in the list, with nothing left to match.
    std::erase_if(rule.patterns, [&](const std::string& pattern) {
        const auto problem = pattern_problem(pattern);
        if (!problem) return false;
        warnings.push_back(std::string(label) + ": rule `" + rule.id + "`: pattern `" + pattern +
                           "` refused: " + *problem);
        return true;
    });
}

}  // namespace

// The spelling of each mode as rule texts write it; read_mode compares against it. The switch has
// no default, so a compiler can point out a mode that was forgotten.
std::string_view wire_name(RuleMode mode) {
    switch (mode) {
        case RuleMode::Path:
            return "path";
        case RuleMode::Contents:
            return "contents";
        case RuleMode::Files:
            return "files";
    }
    // Reached only by a value that is none of the enumerators, and needed because the function
    // must return something.
    return "path";
}

std::expected<Category, std::string> category_from_str(std::string_view text) {
    if (auto category = Category::parse(text)) return *category;
    return std::unexpected("unknown category `" + std::string(text) + "`");
}

// Adds either all rules of the text or one warning. On failure the rules gathered earlier stay as
// they are, so one bad file does not affect the others.
void RuleSet::parse_str(std::string_view text, std::string_view label) {
    auto read = read_rule_file(text);
    if (!read) {
        warnings.push_back(std::string(label) + ": " + read.error());
        return;
    }
    // Appends at the end, which merge_user_rules relies on to tell the new rules from the older
    // ones. The move iterators hand over the strings and lists instead of copying them.
    rules.insert(rules.end(), std::make_move_iterator(read->begin()),
                 std::make_move_iterator(read->end()));
}

void RuleSet::merge_user_rules(const std::filesystem::path& config_dir) {
    const std::filesystem::path folder = config_dir / "rules";
    auto listing = palvo_core::folder::list(folder, palvo_core::folder::Follow::Links,
                                            palvo_core::folder::MountPoints::LeftOutBelow);
    // A folder that cannot be listed adds no rules and no warning, so having no rules of one's own
    // is a normal state.
    if (!listing) return;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : listing->entries) {
        // Only the name is judged here. Whether the entry is a regular file is settled when it is
        // read, and a folder named "x.toml" then ends as a warning.
        if (has_toml_extension(entry.name)) files.push_back(folder / entry.name);
    }
    // path::compare goes component by component, each compared by its bytes.
    std::sort(files.begin(), files.end());
    // The sorted order makes the result independent of how the file system lists the folder:
    // warnings and rules of "a.toml" come before those of "b.toml".
    for (const auto& file : files) {
        const std::string label = palvo_core::paths::display(file);
        if (auto text = read_utf8_file(file)) {
            // Remembers where this file's rules will start. If the list had 40 rules and the file
            // adds 3, the loop below goes over indices 40 to 42. If parsing fails the size is
            // unchanged and the loop does nothing.
            const std::size_t first_new = rules.size();
            parse_str(*text, label);
            for (std::size_t i = first_new; i < rules.size(); ++i)
                refuse_meaningless_patterns(rules[i], label, warnings);
        } else {
            warnings.push_back(label + ": " + text.error());
        }
    }
}

RuleSet RuleSet::load(const palvo_core::settings::Settings& settings) {
    RuleSet set;
    // The built-in text goes first, so its rules stand before the user's in load order. Its
    // patterns do not pass through refuse_meaningless_patterns; that check is applied to user
    // files alone.
    set.parse_str(builtin_rule_text(), kBuiltinLabel);
    set.merge_user_rules(palvo_core::settings::Settings::config_dir());

    // Runs after both sources are merged, so the system and the settings filter built-in and user
    // rules alike. Rules are not matched up by id: a user rule with the id of a built-in one is
    // kept beside it, and disabling that id removes both.
    std::erase_if(set.rules, [&](const Rule& rule) {
        // An empty list means every system. Otherwise "macos" must be in it in exactly this
        // spelling; `os = ["linux"]` or `os = ["macOS"]` drops the rule without a warning.
        const bool for_this_os =
            rule.os.empty() || std::find(rule.os.begin(), rule.os.end(), "macos") != rule.os.end();
        return !for_this_os || !settings.rule_enabled(rule.id);
    });
    // Stable, so rules with equal category and id keep their load order.
    std::stable_sort(set.rules.begin(), set.rules.end(), [](const Rule& a, const Rule& b) {
        // Category decides first, and the id, compared by its bytes, only within one category.
        // When both are equal neither rule sorts before the other, so a built-in rule stays ahead
        // of a user rule with the same id.
        if (a.category.value() != b.category.value())
            return a.category.value() < b.category.value();
        return a.id < b.id;
    });
    return set;
}

}  // namespace palvo_rules
