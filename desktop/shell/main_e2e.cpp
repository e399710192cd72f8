// palvo-e2e: the program's own assembly over a fixture platform, with a web
// view that WebDriver may drive. Test-only: never installed or shipped.
//
//   palvo-e2e [--fixture FILE] [--start-hidden] [other arguments are ignored]
//
// --start-hidden creates the main window hidden, as if closed by the user.
// Like palvo-host --fixture, the platform's questions are answered from the
// description (an empty one without the option), the Trash is the home
// folder's .Trash and nothing is opened. The single-instance socket lives in
// TMPDIR (which must be a folder of this user's that nobody else may write),
// not in the user's runtime folder, so parallel tests with their own TMPDIR
// never meet.
//
// The updater: PALVO_E2E_RELEASE_KEY, when set, is the release key that
// manifests must be signed with (a key the test made; the shipped program
// knows only the key it was built with), and an update is opened with the
// "open" found on PATH (the journeys' fake), never with the system's.
//
// The progress bench: PALVO_E2E_PROGRESS_FLOOD=N makes every cleanup scan
// publish N extra ticks (done 1 to N of N, each naming a cache folder
// "~/Library/Caches/flood-<i>") from the job's thread just before its walk
// starts, so that they go through the real reporter to the page.
//
// The deletion's pace: PALVO_E2E_HOLD_DELETION=FILE makes every removal job
// (cleanup, deep clean, uninstall) wait on the job's thread, before its work
// starts, for as long as FILE exists (at most two minutes), so that a journey
// sees the window while a deletion runs however fast the machine is.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/paths.hpp"
#include "desktop/host/fixture.hpp"
#include "desktop/progress_reporter.hpp"
#include "desktop/shell/run.hpp"
#include "desktop/update_commands.hpp"
#include "webview/gtk/backend.hpp"

namespace {

// N from PALVO_E2E_PROGRESS_FLOOD, or 0 when it is unset or not a count.
std::uint64_t progress_flood() {
    const char* text = std::getenv("PALVO_E2E_PROGRESS_FLOOD");
    if (text == nullptr) return 0;
    const std::string_view view(text);
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), n);
    return error == std::errc() && end == view.data() + view.size() ? n : 0;
}

// The file named by PALVO_E2E_HOLD_DELETION; empty when unset.
std::filesystem::path hold_file() {
    const char* text = std::getenv("PALVO_E2E_HOLD_DELETION");
    return text != nullptr ? std::filesystem::path(text) : std::filesystem::path();
}

// Waits while `file` exists, for two minutes at most.
void hold_while(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code error;
    while (std::filesystem::exists(file, error) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char** argv) {
    namespace lib = palvo_desktop_lib;
    const std::uint64_t flood = progress_flood();
    auto hold = hold_file();
    if (flood > 0 || !hold.empty()) {
        lib::app::set_job_progress_seam(
            [flood, hold = std::move(hold)](lib::app::JobKind kind,
                                            const palvo_core::Progress& progress) {
                if (kind == lib::app::JobKind::Delete && !hold.empty()) hold_while(hold);
                if (kind != lib::app::JobKind::Cleanup) return;
                const auto caches = palvo_core::paths::home_dir() / "Library" / "Caches";
                for (std::uint64_t i = 1; i <= flood; ++i)
                    progress.tick(i, flood, caches / ("flood-" + std::to_string(i)));
            });
    }
    std::optional<std::filesystem::path> fixture_file;
    bool start_hidden = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--fixture" && i + 1 < argc) fixture_file = argv[++i];
        if (std::string_view(argv[i]) == "--start-hidden") start_hidden = true;
    }
    auto description =
        fixture_file ? lib::testing::load_fixture(*fixture_file) : lib::testing::read_fixture("{}");
    if (!description) {
        std::cerr << "palvo-e2e: " << description.error() << std::endl;
        return 2;
    }
    // Lives until the process ends: the state's services point into it.
    static std::unique_ptr<lib::testing::FixtureServices> fixture =
        lib::testing::make_fixture_services(*description);

    webview::gtk::BackendOptions options;
    options.data = webview::gtk::DataStore::Ephemeral;
    options.automation = webview::gtk::Automation::Allowed;
    auto backend = webview::gtk::make_backend(options);
    if (!backend) {
        std::cerr << "error while running Palvo: " << backend.error().message() << std::endl;
        return lib::kFatalStatus;
    }
    lib::StartupParts parts;
    parts.make_state = [] {
        return std::make_shared<lib::app::AppState>(
            fixture->services, lib::testing::make_fixture_sampler(fixture->platform));
    };
    parts.make_update_state = [] {
        palvo_updater::UpdaterSeams seams;
        if (const char* key = std::getenv("PALVO_E2E_RELEASE_KEY");
            key != nullptr && *key != '\0') {
            seams.release_key = key;
        }
        seams.programs.open = "open";
        return std::make_shared<lib::update::UpdateState>(std::move(seams));
    };
    parts.picker = webview::gtk::native_picker();
    parts.launcher = webview::opener::Launcher{
        [](const std::string&) -> webview::Result<void> { return {}; },
        [](const std::string&) -> webview::Result<void> { return {}; },
        [](const std::string&) -> webview::Result<void> { return {}; },
    };
    const char* tmp = std::getenv("TMPDIR");
    parts.instance.dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const auto make_context = [start_hidden] {
        auto context = lib::build_context();
        if (context && start_hidden) context->windows.front().visible = false;
        return context;
    };
    lib::end_process(lib::run_application(std::move(parts), std::move(*backend), make_context));
}
