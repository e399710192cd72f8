// Reading, writing and querying the settings file; choosing the interface language.
#include "core/settings.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"

namespace palvo_core::settings {

namespace {

namespace fs = std::filesystem;

// Turns the settings file into a Settings record and back, and answers what is asked of the
// record: which rules run, what the whitelist protects, which folders to search, which language to
// speak. Reading goes from load through load_from to parse_toml, which gives either a whole record
// or one Unreadable reason. Writing goes from save through save_to, which has to_toml build the
// text before the file is replaced. The whitelist methods expand entries and put them in one
// lexical form before comparing or matching. Nothing is cached here: callers hold the record and
// its compiled matchers.
constexpr std::string_view kFileName = "config.toml";

// A variable's value when it is set and not empty.
std::optional<std::string> env_nonempty(const char* name) {
    // An empty variable counts as unset, so an empty PALVO_CONFIG_DIR falls back to the default
    // folder instead of giving an empty path. The text is copied because getenv's pointer may not
    // outlive a later change of the environment.
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// With neither variable set, settings and state share one folder, so names used in the two must
// not collide. An override is not expanded: a leading "~" in it stays a plain character.
fs::path program_dir(const char* variable) {
    if (auto value = env_nonempty(variable)) return fs::path(*value);
    return paths::home_dir() / "Library" / "Application Support" / "palvo";
}

// What a key's value must be: its words and its code in Unreadable::args.
struct Expectation {
    std::string words;
    std::string code;
    // Set for a bounded count alone; it then becomes the third value of the error. A bad
    // `purge_max_entries` gives the values "purge_max_entries", "count-to" and "4294967295".
    std::optional<std::uint64_t> largest;
};

Expectation expect(std::string_view words, std::string_view code) {
    return {std::string(words), std::string(code), std::nullopt};
}

Unreadable key_error(std::string_view key, const Expectation& expected) {
    Unreadable reason{
        "invalid value for key `" + std::string(key) + "`: expected " + expected.words,
        "bad-value",
        {std::string(key), expected.code}};
    if (expected.largest) reason.args.push_back(std::to_string(*expected.largest));
    return reason;
}

// All or nothing: one element that is not a string refuses the whole array, so a whitelist is not
// loaded with some of its protections missing. An empty array is valid and gives an empty list.
std::expected<std::vector<std::string>, Unreadable> read_strings(const toml::node& node,
                                                                 std::string_view key) {
    const auto strings = expect("an array of strings", "strings");
    const toml::array* array = node.as_array();
    if (array == nullptr) return std::unexpected(key_error(key, strings));
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const toml::node& element : *array) {
        const auto* text = element.as_string();
        if (text == nullptr) return std::unexpected(key_error(key, strings));
        out.push_back(text->get());
    }
    return out;
}

std::expected<std::uint64_t, Unreadable> read_count(const toml::node& node, std::string_view key,
                                                    std::uint64_t max) {
    const auto* number = node.as_integer();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615. When max
    // is the 64-bit limit the last test cannot fail, since a TOML integer is signed, and so the
    // message then names no upper bound.
    if (number == nullptr || number->get() < 0 || static_cast<std::uint64_t>(number->get()) > max) {
        return std::unexpected(key_error(
            key,
            max == std::numeric_limits<std::uint64_t>::max()
                ? expect("a whole number of at least 0", "count")
                : Expectation{"a whole number from 0 to " + std::to_string(max), "count-to", max}));
    }
    return static_cast<std::uint64_t>(number->get());
}

// Nothing is converted: 1 or "true" in quotes is refused like any other value that is not a TOML
// boolean.
std::expected<bool, Unreadable> read_flag(const toml::node& node, std::string_view key) {
    const auto* flag = node.as_boolean();
    if (flag == nullptr) return std::unexpected(key_error(key, expect("true or false", "flag")));
    return flag->get();
}

// The settings a document holds, or why it holds none (Settings::from_toml).
std::expected<Settings, Unreadable> parse_toml(std::string_view text) {
    toml::table table;
    try {
        // The parser reports bad syntax by throwing. Both handlers turn that into a returned
        // reason, so callers have one kind of failure to test.
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        const std::string line = std::to_string(e.source().begin.line);
        const std::string column = std::to_string(e.source().begin.column);
        const std::string description(e.description());
        return std::unexpected(Unreadable{
            "TOML parse error at line " + line + ", column " + column + ": " + description,
            "syntax",
            {line, column, description}});
    } catch (const std::exception& e) {
        // These exceptions carry no position. Line and column are passed as empty strings so that
        // the description keeps its place as the third value of "syntax".
        return std::unexpected(
            Unreadable{std::string("TOML parse error: ") + e.what(), "syntax", {"", "", e.what()}});
    }

    // Keys are read into this default record one after another. The first wrong value returns its
    // reason and drops the record, so no caller sees one that is half read.
    Settings s;
    const auto delete_mode = expect("\"trash\" or \"permanent\"", "delete-mode");
    if (const toml::node* node = table.get("delete_mode")) {
        const auto* text_value = node->as_string();
        if (text_value == nullptr) return std::unexpected(key_error("delete_mode", delete_mode));
        auto mode = model::read_delete_mode(std::string_view(text_value->get()));
        if (!mode) return std::unexpected(key_error("delete_mode", delete_mode));
        s.delete_mode = *mode;
    }
    // Each pair ties a key to a pointer into `s`, so the list read lands in its own field. A list
    // from the file replaces the default rather than adding to it.
    for (auto [key, target] :
         {std::pair{"whitelist", &s.whitelist}, std::pair{"disabled_rules", &s.disabled_rules},
          std::pair{"purge_roots", &s.purge_roots}}) {
        if (const toml::node* node = table.get(key)) {
            auto list = read_strings(*node, key);
            if (!list) return std::unexpected(list.error());
            *target = std::move(*list);
        }
    }
    constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
    for (auto [key, target] : {std::pair{"purge_min_age_days", &s.purge_min_age_days},
                               std::pair{"history_keep", &s.history_keep}}) {
        if (const toml::node* node = table.get(key)) {
            auto count = read_count(*node, key, kU64);
            if (!count) return std::unexpected(count.error());
            *target = *count;
        }
    }
    // Brought into range, not refused: 2 loads as 5 and 900 as 500. A negative number does not get
    // this far, as read_count has already failed on it.
    s.history_keep =
        std::clamp(s.history_keep, Settings::kMinHistoryKeep, Settings::kMaxHistoryKeep);
    if (const toml::node* node = table.get("purge_max_entries")) {
        auto count =
            read_count(*node, "purge_max_entries", std::numeric_limits<std::uint32_t>::max());
        if (!count) return std::unexpected(count.error());
        // The cast loses nothing because read_count was given the 32-bit limit: 4294967296 is
        // refused there and does not wrap to 0 here.
        s.purge_max_entries = static_cast<std::uint32_t>(*count);
    }
    for (auto [key, target] : {std::pair{"show_allocated", &s.show_allocated},
                               std::pair{"desktop_setup_reviewed", &s.desktop_setup_reviewed}}) {
        if (const toml::node* node = table.get(key)) {
            auto flag = read_flag(*node, key);
            if (!flag) return std::unexpected(flag.error());
            *target = *flag;
        }
    }
    if (const toml::node* node = table.get("language")) {
        const auto* text_value = node->as_string();
        if (text_value == nullptr)
            return std::unexpected(key_error("language", expect("a string", "text")));
        // Any string is accepted. Whether it names a language is judged in Locale::explain, so "c"
        // loads without an error but decides nothing.
        s.language = text_value->get();
    }
    return s;
}

// A TOML basic string. Fails on text that is not UTF-8, which TOML cannot hold.
std::expected<std::string, std::string> toml_string(std::string_view text, std::string_view key) {
    // Checked before the loop, which copies the bytes of characters beyond ASCII as they are and
    // so relies on them being well formed.
    if (!unicode::is_valid_utf8(text)) {
        return std::unexpected("cannot write `" + std::string(key) +
                               "`: its text is not valid UTF-8");
    }
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
        // control characters below 0x20. The unsigned copy keeps it out of the escapes.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// An error in one item names the key of the whole array. None and one item stay on the key's line;
// two or more take a line each.
std::expected<std::string, std::string> toml_array(const std::vector<std::string>& items,
                                                   std::string_view key) {
    std::vector<std::string> quoted;
    for (const auto& item : items) {
        auto q = toml_string(item, key);
        if (!q) return q;
        quoted.push_back(std::move(*q));
    }
    if (quoted.empty()) return std::string("[]");
    if (quoted.size() == 1) return "[" + quoted.front() + "]";
    std::string out = "[\n";
    // The comma after the last item is allowed in a TOML array, so no item needs special
    // treatment.
    for (const auto& q : quoted) out += "    " + q + ",\n";
    out += "]";
    return out;
}

std::expected<std::string, std::string> toml_count(std::uint64_t value, std::string_view key) {
    // read_count gets its numbers back as signed 64-bit integers, so 9223372036854775808 and above
    // could not be read again. Of the counts to_toml writes, `purge_min_age_days` alone can reach
    // this: one is 32-bit and the other is clamped.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected("cannot write `" + std::string(key) + "`: " + std::to_string(value) +
                               " is larger than a TOML integer can hold");
    }
    return std::to_string(value);
}

// Splits system query output at "(", ")", "," and '"' and answers the first
// piece that names a language.
std::optional<Locale> first_locale(std::string_view output) {
    std::size_t start = 0;
    // Goes one step past the end, so the last piece is closed even with no separator behind it; a
    // bare "zh_CN" is such a piece. In a list such as ("zh-Hans-CN", "en-US") the blank pieces
    // between separators are skipped and the first name answers Zh.
    for (std::size_t i = 0; i <= output.size(); ++i) {
        if (i < output.size() &&
            std::string_view("(),\"").find(output[i]) == std::string_view::npos)
            continue;
        const std::string_view piece = unicode::trim(output.substr(start, i - start));
        start = i + 1;
        if (piece.empty()) continue;
        if (auto locale = parse_locale(piece)) return locale;
    }
    return std::nullopt;
}

std::optional<Locale> query_system(runner::Runner& run, const char* key) {
    runner::Command command;
    command.program = "defaults";
    command.args = {"read", "-g", key};
    command.timeout = std::chrono::seconds(5);
    auto output = run.run(command);
    // A program that could not be run and one that ended without success both give none, so
    // explain() goes on to its next source instead of failing.
    if (!output || !output->success()) return std::nullopt;
    return first_locale(unicode::lossy_utf8(output->out));
}

}  // namespace

// Also the initial value of `purge_roots`. A file with `purge_roots = []` leaves none of these,
// and purge_root_paths() then has nothing to return.
std::vector<std::string> Settings::default_purge_roots() {
    return {"~/code",     "~/Code",     "~/dev",     "~/Dev",       "~/develop",
            "~/projects", "~/Projects", "~/repos",   "~/Repos",     "~/src",
            "~/work",     "~/Work",     "~/Desktop", "~/Documents", "~/.codex/worktrees"};
}

fs::path Settings::config_dir() { return program_dir("PALVO_CONFIG_DIR"); }

fs::path Settings::state_dir() { return program_dir("PALVO_STATE_DIR"); }

fs::path Settings::path() { return config_dir() / kFileName; }

// Keeps just the words of a failure. load_from() calls parse_toml directly because it also needs
// the code and its values.
std::expected<Settings, std::string> Settings::from_toml(std::string_view text) {
    auto parsed = parse_toml(text);
    if (!parsed) return std::unexpected(std::move(parsed.error().text));
    return std::move(*parsed);
}

Loaded Settings::load() { return load_from(path()); }

Loaded Settings::load_from(const fs::path& file) {
    auto unreadable = [&file](Unreadable reason) {
        Loaded loaded;
        loaded.warnings.push_back(paths::display(file) + ": " + reason.text + " " +
                                  std::string(kUnreadableTail));
        // Moved last, because the warning above still reads the reason's text. `settings` is left
        // at its defaults.
        loaded.unreadable = std::move(reason);
        return loaded;
    };
    auto bytes =
        read_file::read_regular(file, read_file::kSettingsMax, read_file::LinkPolicy::NoFollow);
    if (!bytes) {
        const PalvoError& error = bytes.error();
        if (read_file::is_too_large(error)) {
            const std::string max = std::to_string(read_file::kSettingsMax);
            return unreadable({"larger than " + max + " bytes", "too-large", {max}});
        }
        // A missing file, or a missing folder on its way, protects nothing.
        const auto& io = error.io_error();
        // The empty result has no warning and leaves `unreadable` unset, which is how a caller
        // tells an absent file from one whose protections are unknown. ENOTDIR arises when a name
        // on the way exists but is not a folder.
        if (io.is_not_found() || io.errnum() == ENOTDIR) return {};
        // The order goes from the particular to the general: a refused link or an entry that is no
        // regular file gets its own code before the permission test is tried, and whatever remains
        // is "system".
        const char* code = read_file::is_refused_link(error)  ? "link"
                           : read_file::is_not_regular(error) ? "not-regular"
                           : io.is_permission_denied()        ? "denied"
                                                              : "system";
        Unreadable reason{io.text(), code, {}};
        if (reason.code == "system") reason.args.push_back(io.text());
        return unreadable(std::move(reason));
    }
    // Tested before parsing, so that such a file is reported as "not-utf8" and not as a syntax
    // error.
    if (!unicode::is_valid_utf8(*bytes))
        return unreadable({"the file is not valid UTF-8 text", "not-utf8", {}});
    auto parsed = parse_toml(*bytes);
    if (!parsed) return unreadable(std::move(parsed.error()));
    return {std::move(*parsed), {}, std::nullopt};
}

Result<std::string> Settings::to_toml() const {
    // A field has to be written here and read in parse_toml, or a load followed by a save loses
    // it. Keys that parse_toml ignores are not carried over.
    std::string out;
    std::string failure;
    // Keeps the first failure and turns the calls after it into no-ops, so they need no test
    // between them. A failure must carry some text, since an empty `failure` stands for success.
    // The order of the calls is the order of the keys in the file.
    auto line = [&](std::string_view key, std::expected<std::string, std::string> value) {
        if (!failure.empty()) return;
        if (!value) {
            failure = value.error();
            return;
        }
        out.append(key).append(" = ").append(*value).append("\n");
    };
    line("delete_mode", toml_string(model::wire_name(delete_mode), "delete_mode"));
    line("whitelist", toml_array(whitelist, "whitelist"));
    line("disabled_rules", toml_array(disabled_rules, "disabled_rules"));
    line("purge_roots", toml_array(purge_roots, "purge_roots"));
    line("purge_min_age_days", toml_count(purge_min_age_days, "purge_min_age_days"));
    line("purge_max_entries", toml_count(purge_max_entries, "purge_max_entries"));
    line("show_allocated", std::string(show_allocated ? "true" : "false"));
    // TOML has no null, so an unset language is left out, and reading the file back leaves it
    // unset again.
    if (language) line("language", toml_string(*language, "language"));
    // The field can be set freely in memory, so the range is applied again here: 0 is written as
    // 5.
    line("history_keep",
         toml_count(std::clamp(history_keep, kMinHistoryKeep, kMaxHistoryKeep), "history_keep"));
    line("desktop_setup_reviewed", std::string(desktop_setup_reviewed ? "true" : "false"));
    if (!failure.empty()) return fail(PalvoError::other(failure));
    return out;
}

Result<void> Settings::save_to(const fs::path& file) const {
    const fs::path folder = file.parent_path();
    // A bare file name has an empty parent and needs no folder. A folder that already exists is
    // not an error for create_directories.
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(PalvoError::io(folder, error::IoError::from_error_code(ec)));
    }
    // Built before the old file is read or backed up, so a record that cannot be written leaves
    // both the file and its backup as they were.
    auto text = to_toml();
    if (!text) return fail(text.error());

    // A file that does not read back as settings may hold the user's
    // whitelist in a form we could not parse: keep its bytes before replacing it.
    auto old =
        read_file::read_regular(file, read_file::kSettingsMax, read_file::LinkPolicy::NoFollow);
    if (old) {
        if (!unicode::is_valid_utf8(*old) || !from_toml(*old)) {
            fs::path backup = file;
            // Appends to the whole name: "config.toml" becomes "config.toml.bak", where replacing
            // the extension would give "config.bak".
            backup += ".bak";
            // The backup has to succeed before the write at the end. If it fails, the save stops
            // and the old file stays in place as the one copy of its bytes.
            if (auto kept = atomic_file::write(backup, *old); !kept) return fail(kept.error());
        }
    } else if (old.error().kind() != error::ErrorKind::Io ||
               !old.error().io_error().is_not_found()) {
        // Unreadable or not a file: it cannot be kept, so it is not replaced either.
        return fail(old.error());
    }
    return atomic_file::write(file, *text);
}

Result<fs::path> Settings::save() const {
    fs::path file = path();
    if (auto saved = save_to(file); !saved) return fail(saved.error());
    return file;
}

bool Settings::rule_enabled(std::string_view rule_id) const {
    return std::find(disabled_rules.begin(), disabled_rules.end(), rule_id) == disabled_rules.end();
}

namespace {

// One whitelist entry expanded and compiled in the lexical form paths are
// matched in, with "*" and "?" crossing "/".
Result<glob::Glob> compile_entry(std::string_view pattern, paths::Ends ends) {
    // Expansion comes first so that the text it brings in is put in lexical form as well; the
    // matcher is then compiled from a full path with no doubled slashes or "." steps.
    const std::string text = glob::lexical_form(paths::display(paths::expand(pattern, ends)));
    return glob::Glob::compile(text, glob::Slash::Crosses);
}

// The entry as the text its matcher is compiled from.
std::string entry_form(std::string_view pattern) {
    // Spaces at the ends are kept, so "~/a" and "~/a " with a space behind it count as two entries
    // when adding and removing.
    return glob::lexical_form(paths::display(paths::expand(pattern, paths::Ends::Keep)));
}

}  // namespace

std::vector<glob::Glob> Settings::whitelist_matchers() const {
    std::vector<glob::Glob> out;
    for (const auto& pattern : whitelist) {
        // An entry names its path exactly: a space at the end of a name is
        // part of it. Spaces typed around an entry by hand are not, so it
        // protects its trimmed form too; protecting more is the safe side.
        for (const auto ends : {paths::Ends::Keep, paths::Ends::Trim}) {
            // With nothing to trim, both forms are the same, and a second pass would add the same
            // matcher twice.
            if (ends == paths::Ends::Trim && unicode::trim(pattern) == pattern) break;
            // An entry may yield two matchers, one or none, so positions in the result do not line
            // up with those in `whitelist`. One that does not compile is dropped without a word
            // here; whitelist_warnings() reports it.
            if (auto compiled = compile_entry(pattern, ends)) out.push_back(std::move(*compiled));
        }
    }
    return out;
}

std::vector<EntryWarning> Settings::whitelist_warnings() const {
    std::vector<EntryWarning> out;
    for (const auto& pattern : whitelist) {
        // Both flags gather over the kept and the trimmed form, so an entry is called invalid or
        // relative when neither form works, not when one of them fails.
        bool compiles = false;
        bool can_match = false;
        std::string fault;
        for (const auto ends : {paths::Ends::Keep, paths::Ends::Trim}) {
            auto compiled = compile_entry(pattern, ends);
            if (!compiled) {
                // Holds the latest compile error; it is used when no form compiled.
                fault = compiled.error().message();
                continue;
            }
            compiles = true;
            // Every path matched is absolute: a pattern whose plain start is
            // not can match none of them.
            const std::string& prefix = compiled->literal_prefix();
            // An empty pattern has an empty prefix too and would otherwise pass as able to match.
            // A pattern that opens with a wildcard, such as "*.log", does pass, because "*"
            // crosses "/"; "Caches/x" does not, as its plain start lacks the leading slash.
            const bool empty = compiled->pattern().empty();
            can_match = can_match || (!empty && (prefix.empty() || prefix.starts_with('/')));
        }
        // The entry is the one value handed on, so the compile error is not among the values of
        // "entry-invalid".
        const auto warn = [&out](message::Message said) {
            out.push_back({message::english(said), said.code, {said.args.front()}});
        };
        if (!compiles) {
            warn(message::make("entry-invalid", pattern, fault));
        } else if (can_match && (entry_form(pattern) + "/").find("/../") != std::string::npos) {
            // The slash added in the test lets one search find ".." at the end as well as in the
            // middle: "/a/.." is searched as "/a/../". A name such as "..b" is not caught.
            warn(message::make("entry-dot-dot", pattern));
        } else if (!can_match) {
            warn(message::make("entry-relative", pattern));
        }
    }
    return out;
}

bool Settings::is_whitelisted(const fs::path& p, const std::vector<glob::Glob>& matchers) const {
    // The matchers are the caller's, compiled once for many paths, and must come from this
    // record's whitelist_matchers(). After a change to `whitelist` they have to be made again, or
    // a removed entry would still match; an emptied whitelist is the one change noticed here.
    if (whitelist.empty()) return false;
    // Brought to lexical form like the patterns. Without this, "/a//b" would not match the entry
    // "/a/b".
    const std::string text = paths::display(paths::lexical_form(p));
    return std::any_of(matchers.begin(), matchers.end(),
                       [&](const glob::Glob& g) { return g.matches(text); });
}

void Settings::add_whitelist(std::string_view pattern) {
    const std::string form = entry_form(pattern);
    if (std::none_of(whitelist.begin(), whitelist.end(),
                     [&](const std::string& entry) { return entry_form(entry) == form; })) {
        // Stored as it was typed; the expanded form serves for the comparison alone. "~/a"
        // therefore stays free of the home folder's path, and adding "~/a/" after it changes
        // nothing.
        whitelist.emplace_back(pattern);
    }
}

bool Settings::remove_whitelist(std::string_view pattern) {
    const auto before = whitelist.size();
    // Comparing forms lets "~/a/", or the full path of that folder, remove an entry stored as
    // "~/a".
    const std::string form = entry_form(pattern);
    std::erase_if(whitelist, [&](const std::string& entry) {
        return entry == pattern || entry_form(entry) == form;
    });
    return whitelist.size() != before;
}

std::vector<fs::path> Settings::purge_root_paths() const {
    std::vector<fs::path> out;
    for (const auto& root : purge_roots) {
        fs::path expanded = paths::expand(root);
        std::error_code ec;
        // The error-code overload does not throw, so a root that is missing or cannot be examined
        // is passed over. `purge_roots` itself keeps it, and it is returned again once the folder
        // exists.
        if (fs::is_directory(expanded, ec)) out.push_back(std::move(expanded));
    }
    return out;
}

std::optional<Locale> parse_locale(std::string_view text) {
    std::string t = unicode::to_lower(unicode::trim(text));
    // Done before the tests below, so "zh-Hans" and "zh_CN" are treated alike.
    std::replace(t.begin(), t.end(), '-', '_');
    // None and En differ for explain(): none sends it on to the next source, En ends the search.
    // "C.UTF-8" gives none, while "ca_ES" and "fr_FR" give En, because any other named language
    // falls back to English.
    if (t.empty() || t == "c" || t == "posix" || t.starts_with("c.") || t.starts_with("c_"))
        return std::nullopt;
    if (t.starts_with("zh")) return Locale::Zh;
    return Locale::En;
}

Locale::Explained Locale::explain(const Settings& s, runner::Runner& run) {
    if (s.language) {
        // A setting that names no language, such as an empty string, does not end the search; the
        // variables are asked next.
        if (auto locale = parse_locale(*s.language)) return {*locale, {LocaleSource::Settings, {}}};
    }
    // The first variable that names a language wins, not the first that is set: with LC_ALL=C and
    // LANG=zh_CN.UTF-8 the answer is Zh, with LANG as its source.
    for (const char* variable : {"PALVO_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || !unicode::is_valid_utf8(value)) continue;
        if (auto locale = parse_locale(value)) return {*locale, {LocaleSource::Env, variable}};
    }
    // Reached when neither the setting nor a variable decided, since each query starts a program.
    // If both run into their time limit, the caller waits about ten seconds before it gets the
    // default.
    for (const char* key : {"AppleLocale", "AppleLanguages"}) {
        if (auto locale = query_system(run, key)) return {*locale, {LocaleSource::System, {}}};
    }
    return {Locale::En, {LocaleSource::Default, {}}};
}

Locale Locale::detect(const Settings& s, runner::Runner& run) { return explain(s, run).locale; }

}  // namespace palvo_core::settings
