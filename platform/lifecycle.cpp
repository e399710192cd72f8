// Uninstall preparation and follow-up on macOS: stopping an application's
// background services, dropping its registrations, forgetting its receipts.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/folder.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "platform/macos.hpp"
#include "platform/text.hpp"

namespace palvo_platform::macos {

namespace {

namespace fs = std::filesystem;
using palvo_core::unicode::lossy_utf8;
using palvo_core::unicode::to_lower;

// An id short enough or plain enough to be part of unrelated names ("app",
// "helper") would select other vendors' services and receipts.
bool distinctive_id(std::string_view lower_id) {
    // Both tests must hold: "a.b" has a dot but only three bytes, and "myapp" is long enough but
    // has no dot. An empty id fails as well, which matters because each label starts with the
    // empty string.
    return lower_id.size() >= 4 && lower_id.find('.') != std::string_view::npos;
}

// The job label is the id itself or the id continued after a separator, so
// "com.example.app" owns "com.example.app.agent" but not "com.example.apps"
// nor "org.other.com.example.app".
bool label_belongs_to(std::string_view lower_label, std::string_view lower_id) {
    // Both arguments must already be lower case, since the comparison is byte for byte.
    if (!lower_label.starts_with(lower_id)) return false;
    if (lower_label.size() == lower_id.size()) return true;
    // The remainder is not empty here. "com.example.app-2" leaves "-2" and is accepted, while
    // "com.example.app2" leaves "2" and is not. Decoding a whole code point lets a non-ASCII
    // letter count as a letter.
    auto next = text::first_code_point(lower_label.substr(lower_id.size()));
    return next && !text::is_alphanumeric(next->value);
}

// A receipt is the id itself or one of its sub-packages ("com.example.app.helper").
bool receipt_belongs_to(std::string_view lower_receipt, std::string_view lower_id) {
    // Stricter than the label rule: only a dot may follow the id, so "org.mozilla.firefox-x" is
    // not a receipt of "org.mozilla.firefox".
    return lower_receipt == lower_id || (lower_receipt.starts_with(lower_id) &&
                                         lower_receipt.substr(lower_id.size()).starts_with('.'));
}

// The result is a view into the caller's string, which has to outlive it. The suffix is removed
// repeatedly, so "a.plist.plist" becomes "a".
std::string_view strip_plist_suffixes(std::string_view name) {
    while (name.ends_with(".plist")) name.remove_suffix(6);
    return name;
}

}  // namespace

// A running app only adds a warning and the work goes on. Without a bundle id the method returns
// before any program is started.
LifecycleReport MacOs::prepare_uninstall(const AppInfo& app) const {
    LifecycleReport report;
    if (app.running) report.warnings.push_back(palvo_core::message::make(kStillRunning, app.name));
    if (!app.bundle_id) return report;

    std::string id = to_lower(*app.bundle_id);
    if (distinctive_id(id)) {
        unsigned uid = ::getuid();
        fs::path daemons = layout().library / "LaunchDaemons";
        for (const fs::path& folder :
             {home() / "Library/LaunchAgents", layout().library / "LaunchAgents", daemons}) {
            auto listing = palvo_core::folder::list(folder, palvo_core::folder::Follow::Links,
                                                    palvo_core::folder::MountPoints::LeftOutBelow);
            // A folder that can't be listed is skipped, so the remaining ones are still searched.
            if (!listing) continue;
            for (const auto& item : listing->entries) {
                const fs::path file = folder / item.name;
                std::optional<std::string> name = palvo_core::paths::last_component(file);
                if (!name || !name->ends_with(".plist")) continue;
                // The label keeps the letter case of the file name for launchctl, and only the
                // comparison uses a lowered copy.
                std::string label(strip_plist_suffixes(*name));
                if (!label_belongs_to(to_lower(label), id)) continue;
                // The folder decides the launchd domain: a job file below LaunchDaemons gives
                // "system/<label>", one from either LaunchAgents folder gives "gui/<uid>/<label>".
                std::string target = palvo_core::paths::is_at_or_inside(
                                         daemons, file, palvo_core::paths::CaseRule::Sensitive)
                                         ? "system/" + label
                                         : "gui/" + std::to_string(uid) + "/" + label;
                // An empty output still counts as success, because run gives nothing only on
                // failure. Jobs that could not be booted out are left out of the report.
                if (run(tools().launchctl, {"bootout", target})) {
                    report.stopped.push_back(lossy_utf8(file.native()));
                }
            }
        }
    }

    std::error_code ec;
    // The registration is dropped by path, so this step also runs for an id too vague for the job
    // search.
    if (fs::exists(tools().lsregister, ec)) {
        quiet(tools().lsregister.native(), {"-u", lossy_utf8(app.path.native())});
        report.notes.emplace_back("removed the Launch Services registration");
    }
    return report;
}

// The Homebrew, receipt and preferences steps are independent, and a failure in one does not stop
// the next.
LifecycleReport MacOs::finish_uninstall(const AppInfo& app,
                                        const std::vector<fs::path>& /*removed*/) const {
    LifecycleReport report;

    if (palvo_core::paths::is_at_or_inside(layout().applications, app.path,
                                           palvo_core::paths::CaseRule::Sensitive) ||
        palvo_core::paths::is_at_or_inside(layout().opt_homebrew, app.path,
                                           palvo_core::paths::CaseRule::Sensitive)) {
        std::string brew = tools().brew;
        std::optional<std::string> casks = run(brew, {"list", "--cask", "--versions"});
        // The fallback is tried only when the first call fails; an empty cask list is a valid
        // answer.
        if (!casks) {
            brew = tools().brew_fallback;
            casks = run(brew, {"list", "--cask", "--versions"});
        }
        if (casks) {
            std::string stem = to_lower(
                text::strip_app_suffixes(palvo_core::paths::last_component(app.path).value_or("")));
            for (std::string_view line : palvo_core::unicode::lines(*casks)) {
                std::string_view word = palvo_core::unicode::first_word(line);
                // The whole first word must equal the stem, so "firefox-beta" is not taken for
                // Firefox.app.
                if (word.empty() || to_lower(word) != stem) continue;
                std::string cask(word);
                // The program that answered with the list also removes the cask.
                quiet(brew, {"uninstall", "--cask", "--force", cask});
                report.notes.push_back("told Homebrew about " + cask);
                // At most one cask is removed, the first that matches.
                break;
            }
        }
    }

    if (app.bundle_id) {
        std::string id = to_lower(*app.bundle_id);
        // With a vague id pkgutil is not even asked for its list.
        std::optional<std::string> receipts =
            distinctive_id(id) ? run(tools().pkgutil, {"--pkgs"}) : std::nullopt;
        if (receipts) {
            for (std::string_view line : palvo_core::unicode::lines(*receipts)) {
                if (!receipt_belongs_to(to_lower(line), id)) continue;
                std::string receipt(line);
                quiet(tools().pkgutil, {"--forget", receipt});
                report.notes.push_back("forgot receipt " + receipt);
            }
        }
    }

    // Sent on each call, with or without a bundle id, after the other steps.
    quiet(tools().killall, {"-HUP", "cfprefsd"});
    return report;
}

}  // namespace palvo_platform::macos
