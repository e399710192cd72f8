// The Full Disk Access probe, run as an ordinary user against folders that
// are missing, readable or refused.
#include "desktop/permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "testing/fixture.hpp"

namespace palvo_desktop_lib::permissions {
namespace {

enum class Layout { Missing, Readable, Refused };

struct ProbeCase {
    const char* name;
    std::array<Layout, 4> locations;  // TCC database, Safari, Mail, Messages
    FullDiskAccess expected;
};

// Builds one location: a readable one belongs to the probing user; a refused
// one is locked away by a parent folder that only root may enter.
void build(palvo_testing::TempHome& home, std::string_view location, Layout layout) {
    const std::filesystem::path p = home.home() / location;
    const bool is_file = location.ends_with(".db");
    switch (layout) {
        case Layout::Missing:
            return;
        case Layout::Readable:
            if (is_file) {
                home.file(p, 10);
            } else {
                home.dir(p);
            }
            ::chown(p.c_str(), 65534, 65534);
            ::chmod(p.c_str(), is_file ? 0600 : 0700);
            return;
        case Layout::Refused:
            if (is_file) {
                home.file(p, 10);
                ::chmod(p.c_str(), 0600);
            } else {
                home.dir(p);
                ::chmod(p.c_str(), 0700);
            }
            return;
    }
}

int code_of(FullDiskAccess access) { return static_cast<int>(access); }

TEST(CommandPermissions, ProbeTable) {
    using enum Layout;
    const std::vector<ProbeCase> cases = {
        {"fresh account", {Missing, Missing, Missing, Missing}, FullDiskAccess::Unknown},
        {"everything refused", {Refused, Refused, Refused, Refused}, FullDiskAccess::Denied},
        {"database readable, the rest refused",
         {Readable, Refused, Refused, Refused},
         FullDiskAccess::Granted},
        {"one refused, the rest missing",
         {Missing, Missing, Refused, Missing},
         FullDiskAccess::Denied},
        {"last folder readable", {Missing, Refused, Missing, Readable}, FullDiskAccess::Granted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        palvo_testing::TempHome home;
        // Every location's parent may be entered by everyone; only the
        // locations themselves are kept from the ordinary user.
        home.dir("Library/Application Support/com.apple.TCC");
        for (std::size_t i = 0; i < kProbeLocations.size(); ++i)
            build(home, kProbeLocations[i], c.locations[i]);
        const int code = palvo_testing::run_as_nobody(
            [&] { return code_of(probe(home.home()).full_disk_access); });
        EXPECT_EQ(code, code_of(c.expected));
    }
}

TEST(CommandPermissions, AReadableLocationGrantsAccessToRootToo) {
    palvo_testing::TempHome home;
    home.dir("Library/Mail");
    EXPECT_EQ(probe(home.home()).full_disk_access, FullDiskAccess::Granted);
    EXPECT_EQ(nlohmann::ordered_json(PermissionStatus{FullDiskAccess::Denied}).dump(),
              R"({"fullDiskAccess":"denied"})");
}

}  // namespace
}  // namespace palvo_desktop_lib::permissions
