// Probing the protected folders: a listing or an opened file proves access,
// a permission error proves its absence, anything else proves nothing.
#include "desktop/permissions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/folder.hpp"

namespace palvo_desktop_lib::permissions {

namespace {

// Tries to read a fixed set of locations below the home folder and folds the results into one
// answer. probe_one() sorts a single location into readable, refused or neither, probe() combines
// these, and to_json() writes the outcome under its wire name. Opening the settings page is a
// separate path that goes through the opener and turns its failures into messages.
enum class Probe { Readable, Refused, Nothing };

bool is_permission_error(int errnum) { return errnum == EACCES || errnum == EPERM; }

Probe probe_one(const std::filesystem::path& location) {
    std::error_code ec;
    const auto status = std::filesystem::status(location, ec);
    // A refusal can show up here already, when a folder on the way may not be searched.
    if (ec) return is_permission_error(ec.value()) ? Probe::Refused : Probe::Nothing;
    if (std::filesystem::is_directory(status)) {
        // Opening the folder for its listing proves access already.
        const auto listing =
            palvo_core::folder::list(location, palvo_core::folder::Follow::Links,
                                     palvo_core::folder::MountPoints::LeftOutBelow);
        if (listing) return Probe::Readable;
        return is_permission_error(listing.error().io_error().errnum()) ? Probe::Refused
                                                                        : Probe::Nothing;
    }
    // The open alone is the proof, so no byte is read. O_NONBLOCK keeps it from waiting on a FIFO
    // that has no writer.
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return is_permission_error(errno) ? Probe::Refused : Probe::Nothing;
    ::close(fd);
    return Probe::Readable;
}

}  // namespace

std::string_view wire_name(FullDiskAccess access) {
    switch (access) {
        case FullDiskAccess::Granted:
            return "granted";
        case FullDiskAccess::Denied:
            return "denied";
        case FullDiskAccess::Unknown:
            return "unknown";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

void to_json(nlohmann::ordered_json& j, const PermissionStatus& status) {
    j = nlohmann::ordered_json::object();
    j["fullDiskAccess"] = std::string(wire_name(status.full_disk_access));
}

PermissionStatus probe(const std::filesystem::path& home) {
    bool readable = false;
    bool refused = false;
    for (std::string_view location : kProbeLocations) {
        switch (probe_one(home / location)) {
            case Probe::Readable:
                readable = true;
                break;
            case Probe::Refused:
                refused = true;
                break;
            case Probe::Nothing:
                break;
        }
    }
    // One readable location outweighs the refusals: missing, refused, missing, readable gives
    // Granted. A single refusal among missing ones gives Denied, and four missing ones give
    // Unknown.
    if (readable) return {FullDiskAccess::Granted};
    return {refused ? FullDiskAccess::Denied : FullDiskAccess::Unknown};
}

std::expected<void, palvo_core::Message> open_full_disk_access_settings(opener::Opener& opener) {
    auto opened = opener.open_address(kFullDiskAccessAddress);
    if (!opened)
        return std::unexpected(
            palvo_core::message::make("fda-settings-not-started", opened.error()));
    // An expected that holds false still tests as true, so the value needs a check of its own.
    if (!*opened) return std::unexpected(palvo_core::message::make("fda-settings-not-opened"));
    return {};
}

}  // namespace palvo_desktop_lib::permissions
