// Reading and writing updates.json and choosing the feed address.
#include "desktop/update_prefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/read_file.hpp"
#include "core/settings.hpp"
#include "core/unicode.hpp"

namespace palvo_desktop_lib::update {

namespace {

namespace json = palvo_core::json;

// Picks the release feed address and turns updates.json into an UpdatePrefs and back. Reading goes
// from load_prefs through a size-limited file read to the strict parser read_prefs, where one
// unacceptable value discards the whole text and the defaults take over. Writing goes from
// save_prefs through prefs_json into the file itself. The load and save functions take no lock, so
// a caller that changes one field must hold prefs_mutex from its load to its save.
constexpr const char* kBuiltinManifestUrl = PALVO_UPDATE_FEED_URL;
constexpr std::string_view kEnabledKey = "updateCheckEnabled";
constexpr std::string_view kDayKey = "lastUpdateCheckDay";

std::string os_error_text(int errnum) {
    return palvo_core::error::IoError::from_errno(errnum).text();
}

// False leaves prefs untouched, and read_prefs turns it into no result at all, so null or "no"
// never passes for the default.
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

}  // namespace

std::string manifest_url_for(std::optional<std::string_view> variable) {
    if (variable && palvo_core::unicode::is_valid_utf8(*variable)) {
        const std::string_view trimmed = palvo_core::unicode::trim(*variable);
        // The trimmed view still points into the caller's text, so it is copied before returning.
        // A blank value such as " \t\n" trims to nothing and falls through to the built-in
        // address.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return kBuiltinManifestUrl;
}

std::string manifest_url() {
    const char* value = std::getenv("PALVO_UPDATE_URL");
    // A string_view must not be built from a null pointer, so an unset variable becomes nullopt
    // first.
    return manifest_url_for(value == nullptr ? std::nullopt
                                             : std::optional<std::string_view>(value));
}

std::filesystem::path prefs_path() { return palvo_core::Settings::config_dir() / "updates.json"; }

std::optional<UpdatePrefs> read_prefs(std::string_view text) {
    // The JSON reader would skip a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF") || !palvo_core::unicode::is_valid_utf8(text))
        return std::nullopt;
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    UpdatePrefs prefs;
    if (parsed->is_object()) {
        for (const auto& [key, value] : parsed->items()) {
            // The key test comes first, so a reader runs only on its own value. A key that matches
            // neither name, such as "other", passes both lines without effect.
            if (key == kEnabledKey && !read_enabled(value, prefs)) return std::nullopt;
            if (key == kDayKey && !read_day(value, prefs)) return std::nullopt;
        }
        return prefs;
    }
    if (parsed->is_array()) {
        // The length is settled before any element is read: [] keeps both defaults, [false] gives
        // disabled with day 0, and [true, 1, 2] is refused.
        if (parsed->size() > 2) return std::nullopt;
        if (!parsed->empty() && !read_enabled((*parsed)[0], prefs)) return std::nullopt;
        if (parsed->size() == 2 && !read_day((*parsed)[1], prefs)) return std::nullopt;
        return prefs;
    }
    return std::nullopt;
}

UpdatePrefs load_prefs_from(const std::filesystem::path& file) {
    namespace read_file = palvo_core::read_file;
    auto text = read_file::read_regular(file, read_file::kSettingsMax, read_file::LinkPolicy::NoFollow);
    if (!text) return {};
    // The fallback is whole: a valid false beside a day of 1.5 still loads as enabled, day 0.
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
    // The error code stays clear when the folder already exists or the path has no parent, so only
    // a real failure to create it ends here.
    if (ec) return std::unexpected(os_error_text(ec.value()));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    const std::string text = prefs_json(prefs);
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take fewer bytes than offered, so the loop resumes at the count reached so
        // far; an interrupted call adds nothing and is repeated.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Closing can overwrite errno, so the write's error is kept first.
            const int errnum = errno;
            ::close(fd);
            return std::unexpected(os_error_text(errnum));
        }
        written += static_cast<std::size_t>(n);
    }
    // Some write errors surface only at close, so success is reported only after it.
    if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<void, std::string> save_prefs(const UpdatePrefs& prefs) {
    return save_prefs_to(prefs, prefs_path());
}

std::mutex& prefs_mutex() {
    // A function-local static is initialised once even when threads race to the first call, so all
    // callers share one mutex.
    static std::mutex mutex;
    return mutex;
}

}  // namespace palvo_desktop_lib::update
