// The light commands: job cancellation, the system monitor, the Trash,
// revealing a path and the Full Disk Access probe.
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <string>

#include "core/paths.hpp"
#include "desktop/args.hpp"
#include "desktop/commands.hpp"
#include "desktop/job.hpp"
#include "desktop/permissions.hpp"
#include "platform/process.hpp"

namespace palvo_desktop_lib::app {

namespace {

std::string no_longer_exists(const std::string& text) { return text + " no longer exists."; }

}  // namespace

void cancel_job(const webview::Invocation& call, AppState& state) {
    auto args = read_args<std::string>(call, {"jobId"});
    if (!args) return (void)call.responder().reject(args.error());
    call.responder().resolve(state.cancel_job(std::get<0>(*args)));
}

void system_snapshot(const webview::Invocation& call, AppState& state) {
    Json snapshot;
    {
        // Held for the whole sample, system tools included.
        auto sampler = state.lock(state.stats_sampler);
        if (!sampler) return (void)call.responder().reject(sampler.error());
        snapshot = (**sampler)->refresh();
    }
    call.responder().resolve(std::move(snapshot));
}

void stop_process(const webview::Invocation& call, AppState& state) {
    auto args = read_args<palvo_stats::ProcessSample>(call, {"process"});
    if (!args) return (void)call.responder().reject(args.error());
    const palvo_stats::ProcessSample& sample = std::get<0>(*args);
    // Ids the system would read as a process group or as every process never
    // reach a lookup or the sampler's lock.
    if (sample.pid == 0) {
        return (void)call.responder().reject(
            palvo_stats::StopError(
                palvo_stats::StopError::Refused{palvo_platform::Refusal::FirstProcess})
                .message());
    }
    if (sample.pid > static_cast<std::uint32_t>(INT32_MAX)) {
        return (void)call.responder().reject("refused: " + std::to_string(sample.pid) +
                                             " is not a process id");
    }
    std::expected<void, palvo_stats::StopError> stopped;
    {
        auto sampler = state.lock(state.stats_sampler);
        if (!sampler) return (void)call.responder().reject(sampler.error());
        stopped = (**sampler)->stop(sample);
    }
    if (!stopped) return (void)call.responder().reject(stopped.error().message());
    call.responder().resolve(Json(nullptr));
}

void open_trash(const webview::Invocation& call, AppState& state) {
    state.platform()->reveal_trash();
    call.responder().resolve(Json(nullptr));
}

void reveal_path(const webview::Invocation& call, AppState& state) {
    auto args = read_args<std::string>(call, {"path"});
    if (!args) return (void)call.responder().reject(args.error());
    const std::string& text = std::get<0>(*args);
    // Only a whole, absolute path is shown; a relative one would be read
    // against whatever the working folder happens to be.
    const std::filesystem::path given(text);
    if (!given.is_absolute()) return (void)call.responder().reject(no_longer_exists(text));
    const std::filesystem::path item = palvo_core::paths::normalized(given);
    struct stat st {};
    if (::stat(item.c_str(), &st) != 0)
        return (void)call.responder().reject(no_longer_exists(text));
    auto revealed = state.opener().reveal(item);
    if (!revealed) return (void)call.responder().reject(revealed.error());
    call.responder().resolve(Json(nullptr));
}

void permission_status(const webview::Invocation& call, AppState& /*state*/) {
    call.responder().resolve(Json(permissions::probe(palvo_core::paths::home_dir())));
}

void open_full_disk_access_settings(const webview::Invocation& call, AppState& state) {
    auto opened = permissions::open_full_disk_access_settings(state.opener());
    if (!opened) return (void)call.responder().reject(opened.error());
    call.responder().resolve(Json(nullptr));
}

}  // namespace palvo_desktop_lib::app
