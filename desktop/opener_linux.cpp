// The Linux opener: the desktop's file manager over D-Bus ("show items"),
// falling back to opening the item's folder with xdg-open.
#include <chrono>
#include <utility>

#include "desktop/opener.hpp"

namespace palvo_desktop_lib::opener {

namespace {

using namespace std::chrono_literals;
using palvo_core::runner::Command;

// A file manager that hangs must not hold the dispatching thread for long.
constexpr auto kToolTimeout = 10s;

class LinuxOpener final : public Opener {
  public:
    explicit LinuxOpener(palvo_core::runner::Runner& runner) : runner_(runner) {}

    std::expected<void, std::string> reveal(const std::filesystem::path& item) override {
        if (holds_nul(item)) return std::unexpected(std::string(kNulInPath));
        // The URI is percent-encoded, so the list literal needs no quoting of its own.
        auto shown = runner_.run(Command{
            .program = "gdbus",
            .args = {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                     "/org/freedesktop/FileManager1", "--method",
                     "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(item) + "']", ""},
            .timeout = kToolTimeout,
        });
        if (shown && shown->success()) return {};
        // Only the folder is opened: handing the item itself to xdg-open
        // would run a script or a .desktop file.
        std::filesystem::path folder = item.parent_path();
        if (folder.empty()) folder = item;
        auto opened = runner_.run(
            Command{.program = "xdg-open", .args = {folder.native()}, .timeout = kToolTimeout});
        if (!opened) return std::unexpected(opened.error().message());
        return {};
    }

    std::expected<bool, std::string> open_address(const std::string& address) override {
        auto opened =
            runner_.run(Command{.program = "xdg-open", .args = {address}, .timeout = kToolTimeout});
        if (!opened) return std::unexpected(opened.error().message());
        return opened->success();
    }

  private:
    palvo_core::runner::Runner& runner_;
};

}  // namespace

std::unique_ptr<Opener> system_opener(palvo_core::runner::Runner& runner) {
    return std::make_unique<LinuxOpener>(runner);
}

}  // namespace palvo_desktop_lib::opener
