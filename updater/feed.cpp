// Feed addresses derived from PALVO_UPDATE_URL or the built-in manifest address.
#include "updater/feed.hpp"

#include <cstdlib>

#include "core/unicode.hpp"
#include "updater/build_settings.hpp"

namespace palvo_updater::feed {

namespace {

// Derives the feed's addresses from one manifest address, taken from the environment or else from
// the build. The signature and the update files are expected beside the manifest, so base_of cuts
// that address at its last slash and a name is appended. Only the file name is percent-encoded;
// the base is used as it stands.
std::string_view base_of(std::string_view url) {
    const auto slash = url.rfind('/');
    return slash == std::string_view::npos ? url : url.substr(0, slash);
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // As a plain char, a byte above 0x7F could be negative and index kHex out of range.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // Each half of the byte picks one digit: a space, 0x20, becomes %20.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace

std::string manifest_url_for(std::optional<std::string_view> variable) {
    if (variable && palvo_core::unicode::is_valid_utf8(*variable)) {
        const std::string_view trimmed = palvo_core::unicode::trim(*variable);
        // A variable holding only blanks falls through to the built-in address, as an unset one
        // does.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(build_settings::builtin_manifest_url());
}

std::string manifest_url() {
    const char* value = std::getenv("PALVO_UPDATE_URL");
    return manifest_url_for(value == nullptr ? std::nullopt
                                             : std::optional<std::string_view>(value));
}

std::string signature_url() {
    return std::string(base_of(manifest_url())) + "/" + std::string(kSignatureName);
}

std::string raw_asset_url_for(std::string_view manifest_url, std::string_view file) {
    while (file.starts_with('/')) file.remove_prefix(1);
    return std::string(base_of(manifest_url)) + "/" + percent_encoded(file);
}

std::string raw_asset_url(std::string_view file) { return raw_asset_url_for(manifest_url(), file); }

}  // namespace palvo_updater::feed
