// The application state's job table and the dispatcher of the commands.
#include "desktop/app.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "desktop/commands.hpp"
#include "desktop/update_commands.hpp"

namespace palvo_desktop_lib::app {

namespace {

enum class Mode { Sync, Async };

using Body = void (*)(const webview::Invocation&, AppState&);

struct Entry {
    std::string_view name;
    Mode mode;
    Body body;
    // Put before the text when an async body ends abnormally; empty: the bare text.
    std::string_view failure_label;
};

template <void (*F)(const webview::Invocation&)>
void without_state(const webview::Invocation& call, AppState& /*state*/) {
    F(call);
}

constexpr std::array<Entry, kCommandNames.size()> kCommands = {{
    {"bootstrap", Mode::Sync, bootstrap, ""},
    {"cancel_job", Mode::Sync, cancel_job, ""},
    {"cleanup_scan", Mode::Async, cleanup_scan, "Cleanup scan failed"},
    {"cleanup_delete", Mode::Async, cleanup_delete, "Cleanup failed"},
    {"purge_scan", Mode::Async, purge_scan, "Deep clean scan failed"},
    {"purge_delete", Mode::Async, purge_delete, "Deep clean failed"},
    {"apps_scan", Mode::Async, apps_scan, "Application scan failed"},
    {"app_plan", Mode::Async, app_plan, "Removal plan failed"},
    {"app_uninstall", Mode::Async, app_uninstall, "Uninstall failed"},
    {"storage_explore", Mode::Async, storage_explore, "Storage analysis failed"},
    {"storage_largest_files", Mode::Async, storage_largest_files, "Large-file scan failed"},
    {"system_snapshot", Mode::Sync, system_snapshot, ""},
    {"stop_process", Mode::Sync, stop_process, ""},
    {"history_list", Mode::Sync, history_list, ""},
    {"history_undo", Mode::Async, history_undo, ""},
    {"settings_save", Mode::Async, settings_save, ""},
    {"whitelist_add", Mode::Async, whitelist_add, ""},
    {"whitelist_remove", Mode::Async, whitelist_remove, ""},
    {"reveal_path", Mode::Sync, reveal_path, ""},
    {"open_trash", Mode::Sync, open_trash, ""},
    {"permission_status", Mode::Sync, permission_status, ""},
    {"open_full_disk_access_settings", Mode::Sync, open_full_disk_access_settings, ""},
    {"update_check", Mode::Async, without_state<update::update_check>, ""},
    {"update_status", Mode::Sync, without_state<update::update_status>, ""},
    {"update_download", Mode::Async, without_state<update::update_download>,
     "Update download failed"},
    {"update_install", Mode::Async, without_state<update::update_install>, "Update install failed"},
    {"update_clear", Mode::Sync, without_state<update::update_clear>, ""},
    {"set_update_check_enabled", Mode::Async, without_state<update::set_update_check_enabled>, ""},
}};

const Entry* find_command(std::string_view name) {
    for (const Entry& entry : kCommands) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::string labelled(std::string_view label, std::string text) {
    if (label.empty()) return text;
    return std::string(label) + ": " + text;
}

// Runs an async body inside its task; an exception that escapes it answers
// the call as the blocking work's abnormal end would.
void run_task_body(const Entry& entry, const webview::Invocation& call, AppState& state) {
    try {
        entry.body(call, state);
    } catch (const std::exception& e) {
        call.responder().reject(
            labelled(entry.failure_label, std::string("task panicked: ") + e.what()));
    } catch (...) {
        call.responder().reject(labelled(entry.failure_label, "task panicked: unknown exception"));
    }
}

}  // namespace

AppState::AppState() : AppState(Services{}, std::make_unique<palvo_stats::Sampler>()) {}

AppState::AppState(Services services, std::unique_ptr<palvo_stats::Sampler> sampler)
    : stats_sampler(std::move(sampler)), services_(std::move(services)) {
    if (!services_.opener) services_.opener = opener::system_opener();
}

std::expected<CancelToken, std::string> AppState::begin(const std::string& job_id) {
    if (palvo_core::unicode::trim(job_id).empty())
        return std::unexpected(std::string(kJobIdRequired));
    CancelToken token;
    auto jobs = lock(running_jobs);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    // Two jobs under one id would share one entry, and cancel_job would reach only one of them.
    if (!(**jobs).try_emplace(job_id, token).second) return std::unexpected(job_id_running(job_id));
    return token;
}

void AppState::finish(const std::string& job_id, const CancelToken& token) {
    auto jobs = lock(running_jobs);
    if (!jobs) return;
    const auto it = (**jobs).find(job_id);
    if (it != (**jobs).end() && it->second.same_as(token)) (**jobs).erase(it);
}

bool AppState::cancel_job(const std::string& job_id) {
    auto jobs = lock(running_jobs);
    if (!jobs) return false;
    const auto it = (**jobs).find(job_id);
    if (it == (**jobs).end()) return false;
    it->second.cancel();
    return true;
}

bool AppState::cancel_all_and_wait(std::chrono::steady_clock::time_point deadline) {
    {
        auto jobs = lock(running_jobs);
        if (!jobs) return false;
        for (auto& [id, token] : **jobs) token.cancel();
    }
    for (;;) {
        {
            auto jobs = lock(running_jobs);
            if (!jobs) return false;
            if ((**jobs).empty()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

palvo_engine::Engine AppState::make_engine() const {
    return palvo_engine::Engine::create(services_.engine_options ? services_.engine_options()
                                                                 : palvo_engine::EngineOptions{});
}

std::unique_ptr<palvo_platform::Platform> AppState::platform() const {
    return services_.platform ? services_.platform() : palvo_platform::current();
}

webview::AppConfig framework_config() {
    webview::AppConfig config;
    config.identity = {"Palvo", kVersion, "app.yub.palvo"};
    config.windows.push_back(webview::WindowSettings{});
    config.read_message = [](std::string_view text) {
        return palvo_core::json::parse_strict(text);
    };
    return config;
}

bool handle_invoke(const webview::Invocation& call) {
    const Entry* entry = find_command(call.command());
    if (entry == nullptr) return false;
    auto state = call.app().state<AppState>();
    if (!state) {
        call.responder().reject(kStateUnavailable);
        return true;
    }
    if (entry->mode == Mode::Sync) {
        entry->body(call, *state);
        return true;
    }
    if (!call.app().spawn([entry, call, state] { run_task_body(*entry, call, *state); })) {
        call.responder().reject(labelled(entry->failure_label, "task was cancelled"));
    }
    return true;
}

}  // namespace palvo_desktop_lib::app
