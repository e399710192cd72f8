// Gathering the host facts: platform identity, host name, user, architecture.
#include "stats/host_info.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/unicode.hpp"
#include "platform/platform.hpp"

namespace palvo_stats {

std::string host_name_text(std::optional<std::string_view> raw) {
    if (!raw || raw->empty()) return "localhost";
    return palvo_core::unicode::lossy_utf8(*raw);
}

std::string user_name_text(const char* user, const char* username) {
    // USER is tried before USERNAME. A value that is set but not valid UTF-8 is passed over, not
    // repaired as the host name is.
    for (const char* value : {user, username}) {
        if (value != nullptr && palvo_core::unicode::is_valid_utf8(value)) return value;
    }
    return "unknown";
}

HostInfo HostInfo::gather() { return gather(*palvo_platform::current()); }

HostInfo HostInfo::gather(const palvo_platform::Platform& platform) {
    HostInfo h;
    h.os_name = platform.display_name();
    h.os_version = platform.os_version();
    h.hardware = platform.hardware_model();

    std::array<char, 256> buffer{};
    std::optional<std::string_view> raw;
    if (::gethostname(buffer.data(), buffer.size()) == 0) {
        // A name cut to fit the buffer may lack its terminating NUL, so strnlen stops at the
        // buffer's end. If gethostname fails, raw stays empty and the name becomes "localhost".
        raw = std::string_view(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    }
    h.hostname = host_name_text(raw);
    h.user = user_name_text(std::getenv("USER"), std::getenv("USERNAME"));
    h.arch = "x86_64";
    return h;
}

void to_json(nlohmann::ordered_json& j, const HostInfo& h) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    j = nlohmann::ordered_json::object();
    j["os_name"] = h.os_name;
    j["os_version"] = h.os_version;
    j["hardware"] = h.hardware;
    j["hostname"] = h.hostname;
    j["user"] = h.user;
    j["arch"] = h.arch;
}

}  // namespace palvo_stats
