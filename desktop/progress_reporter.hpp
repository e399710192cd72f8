// The per-job thread that forwards a job's progress events to the interface
// as "palvo://progress", one by one and in order.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/progress.hpp"
#include "desktop/views.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::app {

inline constexpr const char* kProgressEvent = "palvo://progress";

// Builds the view of one event and emits it to every listener; a failure to
// emit is ignored. Any thread.
void emit_progress(const webview::AppHandle& app, const std::string& job_id, JobKind kind,
                   const palvo_core::Event& event);

// Runs from start until finish (or destruction), which returns once every
// event published before it has been passed on. Move-only.
class ProgressReporter {
  public:
    using Sink = std::function<void(const palvo_core::Event&)>;

    // Starts the thread that forwards the events of `progress` with emit_progress.
    [[nodiscard]] static ProgressReporter start(webview::AppHandle app, std::string job_id,
                                                JobKind kind, palvo_core::Progress progress);
    // The same with any sink (an exception it throws ends the thread, which finish ignores).
    [[nodiscard]] static ProgressReporter start_with(Sink sink, palvo_core::Progress progress);

    ProgressReporter(ProgressReporter&& other) noexcept;
    ProgressReporter& operator=(ProgressReporter&&) = delete;
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;
    ~ProgressReporter();

    // Sets the stop flag and waits for the thread, which first drains what is
    // queued. Blocks; does nothing the second time.
    void finish();

  private:
    ProgressReporter() = default;

    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

}  // namespace palvo_desktop_lib::app
