// The user's settings file, the program's folders, the whitelist and the interface language.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/glob.hpp"
#include "core/model.hpp"
#include "core/runner.hpp"

namespace palvo_core::settings {

struct Loaded;

// A whitelist entry that protects nothing: in words, and as a stable code with
// the entry as its one value, so that the window can say it in the user's
// language. The codes: "entry-invalid" (no valid pattern), "entry-relative"
// (no full path).
struct EntryWarning {
    std::string text;
    std::string code;
    std::vector<std::string> args;

    friend bool operator==(const EntryWarning&, const EntryWarning&) = default;
};

// The settings record. A default-constructed record holds the defaults; every
// caller loads the file afresh, changes its own copy and saves the whole of it.
struct Settings {
    model::DeleteMode delete_mode = model::DeleteMode::Trash;
    std::vector<std::string> whitelist;
    std::vector<std::string> disabled_rules;
    std::vector<std::string> purge_roots = default_purge_roots();
    std::uint64_t purge_min_age_days = 7;
    std::uint32_t purge_max_entries = 200000;
    bool show_allocated = true;
    std::optional<std::string> language;
    std::uint64_t history_keep = 60;
    bool desktop_setup_reviewed = false;

    // The range of `history_keep`: a value outside it is brought to the
    // nearest end when the file is read and when it is written.
    static constexpr std::uint64_t kMinHistoryKeep = 5;
    static constexpr std::uint64_t kMaxHistoryKeep = 500;

    // The fifteen project folders the deep clean searches by default, in "~" form.
    [[nodiscard]] static std::vector<std::string> default_purge_roots();
    [[nodiscard]] static Settings defaults() { return Settings{}; }

    // The configuration folder: PALVO_CONFIG_DIR when set and not empty (taken
    // as it is), else paths::home_dir()/Library/Application Support/palvo.
    // Never fails.
    [[nodiscard]] static std::filesystem::path config_dir();
    // The state folder: PALVO_STATE_DIR, else the same application-support
    // folder. Never fails.
    [[nodiscard]] static std::filesystem::path state_dir();
    // config_dir() / "config.toml".
    [[nodiscard]] static std::filesystem::path path();

    // The record of path() and at most one warning; never fails. A missing
    // file gives the defaults silently. A file that exists but cannot be read
    // as settings (a symbolic link, no permission, not a regular file, too
    // large, not UTF-8, bad TOML or a value of the wrong kind) gives the
    // defaults, the warning "{file}: {reason} {kUnreadableTail}" and sets
    // Loaded::unreadable: the file's protections are then unknown.
    [[nodiscard]] static Loaded load();
    // The same for a given file.
    [[nodiscard]] static Loaded load_from(const std::filesystem::path& file);
    // Reads a settings document: missing keys take their defaults, unknown keys
    // are ignored, `history_keep` is clamped into its range; fails with the
    // reason on bad syntax or a value of the wrong kind.
    [[nodiscard]] static std::expected<Settings, std::string> from_toml(std::string_view text);

    // The record in the file's fixed layout, `history_keep` clamped into its
    // range. Fails (PalvoError::Other) on text that is not UTF-8 and on a
    // count that does not fit a TOML integer.
    [[nodiscard]] Result<std::string> to_toml() const;
    // Writes the record to path(), creating its folder; answers the file's path.
    // The file is replaced in one step; a file that cannot be read back as
    // settings is first kept as "config.toml.bak" beside it. Fails with
    // PalvoError::io for the folder or the file, or Other for the writer.
    [[nodiscard]] Result<std::filesystem::path> save() const;
    // The same for a given file (its backup is the file's name plus ".bak").
    [[nodiscard]] Result<void> save_to(const std::filesystem::path& file) const;

    // False exactly when `disabled_rules` holds the id (letter case significant).
    [[nodiscard]] bool rule_enabled(std::string_view rule_id) const;

    // The whitelist patterns expanded ("~", $HOME) and compiled with "*" and
    // "?" crossing "/", in order; a pattern that does not compile is left out.
    // An entry with white space at its ends is compiled as it is (a name may
    // end in a space) and also trimmed (spaces typed around it by hand).
    [[nodiscard]] std::vector<glob::Glob> whitelist_matchers() const;
    // Each entry is put in the lexical form of paths (glob::lexical_form)
    // after its expansion, so "~/a/b/", "~/a//b" and "~/a/./b" protect "~/a/b".
    // The entries that protect nothing, in order: one that is no valid pattern,
    // and one that can match no full path (a relative "Caches/x", an empty one).
    [[nodiscard]] std::vector<EntryWarning> whitelist_warnings() const;
    // True when `whitelist` is not empty and one of the matchers matches the
    // whole text of the path in its lexical form (paths::lexical_form; invalid
    // UTF-8 replaced).
    [[nodiscard]] bool is_whitelisted(const std::filesystem::path& p,
                                      const std::vector<glob::Glob>& matchers) const;
    // Appends the pattern unless an entry of the same form is already present
    // (the same text once expanded and in the lexical form).
    void add_whitelist(std::string_view pattern);
    // Removes every entry equal to the pattern or of the same form; true when
    // one was removed.
    bool remove_whitelist(std::string_view pattern);

    // The purge roots, expanded, that exist as folders (following links), in
    // order. Touches the file system.
    [[nodiscard]] std::vector<std::filesystem::path> purge_root_paths() const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The end of the warning about a settings file that exists but was not read.
inline constexpr std::string_view kUnreadableTail =
    "(not used: every cleanup item stays locked until the file is fixed or moved away)";

// Why an existing settings file could not be read as settings: in words, and
// as a stable code with the values put into it, so that the window can say it
// in the user's language. The codes and their values:
//   "too-large" {the largest size in bytes}, "link" {}, "not-regular" {},
//   "denied" {}, "system" {the system's text}, "not-utf8" {},
//   "syntax" {line, column, the TOML reader's text},
//   "bad-value" {key, what it must be: "delete-mode", "strings", "count",
//   "flag", "text", or "count-to" followed by the largest value}.
struct Unreadable {
    std::string text;  // "the file is not valid UTF-8 text", ...
    std::string code;
    std::vector<std::string> args;
};

struct Loaded {
    Settings settings;
    // Set exactly when `unreadable` is: its one warning.
    std::vector<std::string> warnings;
    // Why an existing settings file could not be read as settings; none when
    // it was read or is missing. While set, `settings` holds the defaults and
    // says nothing about what the user protected, so nothing may be removed
    // and nothing may be saved over the file.
    std::optional<Unreadable> unreadable;
};

// The interface language.
class Locale {
  public:
    enum Value : std::uint8_t { En, Zh };

    constexpr Locale(Value v) : value_(v) {}             // NOLINT(google-explicit-constructor)
    constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)
    // "en" or "zh".
    [[nodiscard]] std::string_view code() const { return value_ == Zh ? "zh" : "en"; }

    struct Explained;
    // The language and the source that decided it, trying in order the
    // `language` setting, the variables PALVO_LANG, LC_ALL, LC_MESSAGES and
    // LANG, the system queries `defaults read -g AppleLocale` and
    // `... AppleLanguages` (through `run`; each blocks while the program runs,
    // at most 5 seconds), and finally En. Never fails.
    [[nodiscard]] static Explained explain(const Settings& s,
                                           runner::Runner& run = runner::system_runner());
    // The language of explain().
    [[nodiscard]] static Locale detect(const Settings& s,
                                       runner::Runner& run = runner::system_runner());

  private:
    Value value_;
};

// Where a Locale came from.
struct LocaleSource {
    enum Kind : std::uint8_t { Settings, Env, System, Default };
    Kind kind = Default;
    // The name of the variable that decided, for Env; empty otherwise.
    std::string variable;

    friend bool operator==(const LocaleSource&, const LocaleSource&) = default;
};

struct Locale::Explained {
    Locale locale;
    LocaleSource source;
};

// Trimmed, lower-cased, "-" read as "_": none for "", "c", "posix" and texts
// beginning with "c." or "c_"; Zh for texts beginning with "zh"; En otherwise.
[[nodiscard]] std::optional<Locale> parse_locale(std::string_view text);

}  // namespace palvo_core::settings

namespace palvo_core {
using settings::Locale;
using settings::LocaleSource;
using settings::Settings;
}  // namespace palvo_core
