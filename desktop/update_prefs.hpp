// The update feed's address and the updater's preferences file updates.json,
// which bootstrap reads and the automatic-check switch writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace palvo_desktop_lib::update {

struct UpdatePrefs {
    bool update_check_enabled = true;
    std::int64_t last_update_check_day = 0;  // UTC days since 1970-01-01

    friend bool operator==(const UpdatePrefs&, const UpdatePrefs&) = default;
};

// The address of the release manifest: PALVO_UPDATE_URL trimmed, when it is
// set, valid UTF-8 and not blank; otherwise the address built into the
// program. Never empty, never fails.
[[nodiscard]] std::string manifest_url();
// The same decision for a given value of the variable (none: not set).
[[nodiscard]] std::string manifest_url_for(std::optional<std::string_view> variable);

// The configuration folder joined with "updates.json".
[[nodiscard]] std::filesystem::path prefs_path();

// The preferences of prefs_path(); a missing, unreadable or invalid file gives
// the defaults (enabled, day 0). Never fails, writes nothing.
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
// Writes prefs_path() (its folder made when missing; the file created or
// truncated). Fails with the system error's text ("... (os error N)"). Blocks.
[[nodiscard]] std::expected<void, std::string> save_prefs(const UpdatePrefs& prefs);
[[nodiscard]] std::expected<void, std::string> save_prefs_to(const UpdatePrefs& prefs,
                                                             const std::filesystem::path& file);

// Held from the read to the write of every change of updates.json in this
// process, so two changes at once do not lose one of them.
[[nodiscard]] std::mutex& prefs_mutex();

}  // namespace palvo_desktop_lib::update
