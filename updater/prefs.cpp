// Reading and writing updates.json.
#include "updater/prefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/read_file.hpp"
#include "core/settings.hpp"
#include "core/unicode.hpp"
#include "updater/system_text.hpp"

namespace palvo_updater::prefs {

namespace {

namespace json = palvo_core::json;

// Text from disk goes through read_prefs, which gives either a complete UpdatePrefs or nothing,
// and the loading functions turn nothing into the defaults. In the other direction prefs_json
// builds the text and save_prefs_to hands it to an atomic write. modify_prefs_at joins both halves
// under a process-wide mutex, and note_update_check is built on it. A plain save does not take
// that mutex, so a change that depends on the current contents has to go through modify_prefs.
constexpr std::string_view kEnabledKey = "updateCheckEnabled";
constexpr std::string_view kDayKey = "lastUpdateCheckDay";

// A wrong type leaves prefs untouched and answers false, which makes read_prefs reject the whole
// text rather than this one value.
bool read_enabled(const json::Json& value, UpdatePrefs& prefs) {
    if (!value.is_boolean()) return false;
    prefs.update_check_enabled = value.get<bool>();
    return true;
}

bool read_day(const json::Json& value, UpdatePrefs& prefs) {
    auto day = json::read_i64(value);
    if (!day) return false;
    prefs.last_update_check_day = *day;
    return true;
}

// Held from the read to the write of every change of the file in this process.
std::mutex& change_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::int64_t utc_day_number(std::chrono::system_clock::time_point when) {
    // Rounded down, not towards zero: the last second of 1969 lies in day -1, not day 0.
    return std::chrono::floor<std::chrono::days>(when.time_since_epoch()).count();
}

std::filesystem::path prefs_path() { return palvo_core::Settings::config_dir() / "updates.json"; }

std::optional<UpdatePrefs> read_prefs(std::string_view text) {
    // The JSON reader would skip a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF") || !palvo_core::unicode::is_valid_utf8(text))
        return std::nullopt;
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    // Starts from the defaults, so a value absent from the text keeps its default:
    // {"lastUpdateCheckDay": 5} gives enabled, day 5.
    UpdatePrefs prefs;
    if (parsed->is_object()) {
        for (const auto& [key, value] : parsed->items()) {
            // Neither key has to be present and unknown keys fall through both tests. Repeated
            // keys are not looked for here; refusing them rests on parse_strict.
            if (key == kEnabledKey && !read_enabled(value, prefs)) return std::nullopt;
            if (key == kDayKey && !read_day(value, prefs)) return std::nullopt;
        }
        return prefs;
    }
    if (parsed->is_array()) {
        // The size is checked before any element is indexed: [] keeps both defaults, [false] sets
        // the flag alone, and three values are refused even if the first two are valid.
        if (parsed->size() > 2) return std::nullopt;
        if (!parsed->empty() && !read_enabled((*parsed)[0], prefs)) return std::nullopt;
        if (parsed->size() == 2 && !read_day((*parsed)[1], prefs)) return std::nullopt;
        return prefs;
    }
    return std::nullopt;
}

UpdatePrefs load_prefs_from(const std::filesystem::path& file) {
    namespace read_file = palvo_core::read_file;
    auto text =
        read_file::read_regular(file, read_file::kSettingsMax, read_file::LinkPolicy::NoFollow);
    if (!text) return {};
    return read_prefs(*text).value_or(UpdatePrefs{});
}

UpdatePrefs load_prefs() { return load_prefs_from(prefs_path()); }

std::string prefs_json(const UpdatePrefs& prefs) {
    json::Json j = json::Json::object();
    j[std::string(kEnabledKey)] = prefs.update_check_enabled;
    j[std::string(kDayKey)] = prefs.last_update_check_day;
    return json::dump_pretty(j);
}

std::expected<void, std::string> save_prefs_to(const UpdatePrefs& prefs,
                                               const std::filesystem::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    // ec is still clear when the path has no parent folder, so this one test covers both cases.
    if (ec) return std::unexpected(palvo_core::error::IoError::from_error_code(ec).text());
    if (auto written = palvo_core::atomic_file::write(file, prefs_json(prefs)); !written) {
        return std::unexpected(system_text(written.error()));
    }
    return {};
}

std::expected<void, std::string> save_prefs(const UpdatePrefs& prefs) {
    return save_prefs_to(prefs, prefs_path());
}

std::expected<UpdatePrefs, std::string> modify_prefs_at(
    const std::filesystem::path& file, const std::function<void(UpdatePrefs&)>& change) {
    // The lock spans load, change and save. std::mutex is not recursive, so `change` must not call
    // modify_prefs or note_update_check itself. If `change` throws, the lock is released and
    // nothing is written.
    std::lock_guard lock(change_mutex());
    // A missing or invalid file starts the change from the defaults, and the save then puts a
    // valid file in its place.
    UpdatePrefs prefs = load_prefs_from(file);
    change(prefs);
    if (auto saved = save_prefs_to(prefs, file); !saved) return std::unexpected(saved.error());
    return prefs;
}

std::expected<UpdatePrefs, std::string> modify_prefs(
    const std::function<void(UpdatePrefs&)>& change) {
    return modify_prefs_at(prefs_path(), change);
}

void note_update_check() { note_update_check(utc_day_number(std::chrono::system_clock::now())); }

// The cast to void is needed because modify_prefs is marked nodiscard.
void note_update_check(std::int64_t today) {
    (void)modify_prefs([today](UpdatePrefs& prefs) { prefs.last_update_check_day = today; });
}

}  // namespace palvo_updater::prefs
