// The facts about the machine and its user that every snapshot carries.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace palvo_platform {
class Platform;
}

namespace palvo_stats {

struct HostInfo {
    std::string os_name;
    std::string os_version;
    std::string hardware;
    std::string hostname;
    std::string user;
    std::string arch;

    // The facts of this machine, its identity asked of the platform layer
    // (which runs system tools: this blocks). Never fails.
    [[nodiscard]] static HostInfo gather();
    [[nodiscard]] static HostInfo gather(const palvo_platform::Platform& platform);

    friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

// The host name from its raw bytes (up to the first NUL) as text; "localhost"
// when the name could not be read (none) or is empty.
[[nodiscard]] std::string host_name_text(std::optional<std::string_view> raw);

// The first of the two values that is set and valid UTF-8 (an empty value
// counts); "unknown" when neither is.
[[nodiscard]] std::string user_name_text(const char* user, const char* username);

void to_json(nlohmann::ordered_json& j, const HostInfo& h);

}  // namespace palvo_stats
