// The light commands: job cancellation, the system monitor, the Trash,
// revealing a path and the Full Disk Access probe.
#include <cstdint>
#include <string>

#include "core/paths.hpp"
#include "desktop/commands.hpp"
#include "desktop/opener.hpp"
#include "desktop/permissions.hpp"
#include "platform/process.hpp"

namespace palvo_desktop_lib::app {

namespace {

Refusal no_longer_exists(const std::string& text) {
    return palvo_core::message::make("no-longer-exists", text);
}

}  // namespace

Answer cancel_job(const JobIdArgs& args, CommandContext& context) {
    return Json(context.state().cancel_job(args.job_id));
}

Answer system_snapshot(const NoArgs& /*args*/, CommandContext& context) {
    AppState& state = context.state();
    // Held for the whole sample, system tools included.
    auto sampler = state.lock(state.stats_sampler);
    if (!sampler) return std::unexpected(std::move(sampler.error()));
    return Json((**sampler)->refresh());
}

Answer stop_process(const StopProcessArgs& args, CommandContext& context) {
    const palvo_stats::ProcessSample& sample = args.process;
    // Ids the system would read as a process group or as every process never
    // reach a lookup or the sampler's lock.
    if (sample.pid == 0) {
        return std::unexpected(palvo_stats::StopError(palvo_stats::StopError::Refused{
                                                          palvo_platform::Refusal::FirstProcess})
                                   .coded());
    }
    if (sample.pid > static_cast<std::uint32_t>(INT32_MAX))
        return std::unexpected(
            palvo_core::message::make("stop-not-a-pid", std::to_string(sample.pid)));
    AppState& state = context.state();
    std::expected<void, palvo_stats::StopError> stopped;
    {
        auto sampler = state.lock(state.stats_sampler);
        if (!sampler) return std::unexpected(std::move(sampler.error()));
        stopped = (**sampler)->stop(sample);
    }
    if (!stopped) return std::unexpected(stopped.error().coded());
    return Json(nullptr);
}

Answer open_trash(const NoArgs& /*args*/, CommandContext& context) {
    context.state().platform()->reveal_trash();
    return Json(nullptr);
}

std::optional<std::filesystem::path> keyed_path(std::string_view key) {
    auto named = palvo_core::paths::from_key(key);
    if (!named || !named->is_absolute()) return std::nullopt;
    return named;
}

Answer reveal_path(const RevealArgs& args, CommandContext& context) {
    // A path or key holding a NUL byte never gets here: its argument is refused
    // (a path field), as every look would read a shorter path than the one sent.
    // What the page sent is echoed in the refusals, never more than a screen of it.
    const std::string text = palvo_core::message::echoed(args.path);
    // Only a whole, absolute path is shown; a relative one would be read
    // against whatever the working folder happens to be.
    std::filesystem::path given(args.path);
    if (args.path_key) {
        auto keyed = keyed_path(*args.path_key);
        if (!keyed) return std::unexpected(no_longer_exists(text));
        given = std::move(*keyed);
    }
    if (!given.is_absolute()) return std::unexpected(no_longer_exists(text));
    const std::filesystem::path item = palvo_core::paths::normalized(given);
    if (const int missing = opener::find_item(item); missing != 0)
        return std::unexpected(opener::unrevealable(missing, item, text));
    auto revealed = context.state().opener().reveal(item);
    if (!revealed)
        return std::unexpected(palvo_core::message::make("reveal-failed", text, revealed.error()));
    return Json(nullptr);
}

Answer permission_status(const NoArgs& /*args*/, CommandContext& /*context*/) {
    return Json(permissions::probe(palvo_core::paths::home_dir()));
}

Answer open_full_disk_access_settings(const NoArgs& /*args*/, CommandContext& context) {
    auto opened = permissions::open_full_disk_access_settings(context.state().opener());
    if (!opened) return std::unexpected(std::move(opened.error()));
    return Json(nullptr);
}

}  // namespace palvo_desktop_lib::app
