// The updater's preferences file updates.json in the configuration folder:
// whether the start-up check may run, and the UTC day it last ran.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace palvo_updater::prefs {

struct UpdatePrefs {
    bool update_check_enabled = true;
    std::int64_t last_update_check_day = 0;  // UTC days since 1970-01-01

    friend bool operator==(const UpdatePrefs&, const UpdatePrefs&) = default;
};

// Whole days since 1970-01-01 00:00 UTC: the day that holds `when`, so a
// moment before 1970 gives a negative day (1969-12-31 is day -1).
[[nodiscard]] std::int64_t utc_day_number(std::chrono::system_clock::time_point when);

// The configuration folder joined with "updates.json".
[[nodiscard]] std::filesystem::path prefs_path();

// The preferences of the file; a missing, unreadable or invalid file gives
// the defaults (enabled, day 0). Never fails, writes nothing. Blocks on the read.
[[nodiscard]] UpdatePrefs load_prefs();
[[nodiscard]] UpdatePrefs load_prefs_from(const std::filesystem::path& file);

// Reads the file's text: an object with `updateCheckEnabled` (boolean) and
// `lastUpdateCheckDay` (signed 64-bit integer), each optional, other keys
// skipped; or an array of at most those two values in that order. None for
// anything else: a repeated key, null or another type, a byte-order mark,
// text that is not UTF-8, trailing text.
[[nodiscard]] std::optional<UpdatePrefs> read_prefs(std::string_view text);

// The file's form: indented JSON, two spaces, no final line break.
[[nodiscard]] std::string prefs_json(const UpdatePrefs& prefs);

// Writes the file (its folder made when missing) through a temporary file
// renamed into place, so a reader never sees half a file. Fails with the
// system error's text ("... (os error N)"). Blocks.
[[nodiscard]] std::expected<void, std::string> save_prefs(const UpdatePrefs& prefs);
[[nodiscard]] std::expected<void, std::string> save_prefs_to(const UpdatePrefs& prefs,
                                                             const std::filesystem::path& file);

// Loads, changes and saves the file as one step: changes made at the same
// time in this process wait for each other, so neither is lost. Answers what
// was saved, or the save's failure text. Blocks.
[[nodiscard]] std::expected<UpdatePrefs, std::string> modify_prefs(
    const std::function<void(UpdatePrefs&)>& change);
[[nodiscard]] std::expected<UpdatePrefs, std::string> modify_prefs_at(
    const std::filesystem::path& file, const std::function<void(UpdatePrefs&)>& change);

// Records today's UTC day (or the given day) as the last automatic check,
// keeping the flag; errors are dropped. Blocks.
void note_update_check();
void note_update_check(std::int64_t today);

}  // namespace palvo_updater::prefs
