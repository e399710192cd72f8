// The fixed macOS folders and system programs that the macOS implementation
// uses, gathered in two records whose defaults are the real ones.
#pragma once

#include <filesystem>
#include <string>

namespace palvo_platform::macos {

// Fixed folders of a Mac. Tests point them at a fixture tree; folders below
// the user's home folder are not here, they follow the home folder.
struct Layout {
    std::filesystem::path applications = "/Applications";
    std::filesystem::path system = "/System";    // holds "Applications" and "Library"
    std::filesystem::path library = "/Library";  // the machine-wide library folder
    std::filesystem::path opt_homebrew = "/opt/homebrew";
};

// System programs. A bare name is looked up on the search path when it runs.
struct Tools {
    std::string sw_vers = "sw_vers";
    std::string sysctl = "sysctl";
    std::string ps = "ps";
    std::string launchctl = "launchctl";
    std::string pkgutil = "pkgutil";
    std::string killall = "killall";
    std::string open = "open";
    std::string brew = "brew";
    // Asked for the cask list when "brew" is not on the search path.
    std::string brew_fallback = "/opt/homebrew/bin/brew";
    std::filesystem::path lsregister =
        "/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/"
        "LaunchServices.framework/Versions/A/Support/lsregister";
};

}  // namespace palvo_platform::macos
