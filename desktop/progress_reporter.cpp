// Forwarding progress events: a receive loop with a short timeout so the stop
// flag is noticed, then a final drain.
#include "desktop/progress_reporter.hpp"

#include <chrono>
#include <utility>

namespace palvo_desktop_lib::app {

namespace {

// Bounds how long the thread takes to notice the stop flag.
constexpr std::chrono::milliseconds kReceiveTimeout{80};

void pump_progress(const ProgressReporter::Sink& sink, const palvo_core::Progress& progress,
                   const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_acquire)) {
        if (auto event = progress.recv(kReceiveTimeout)) sink(*event);
    }
    for (const auto& event : progress.drain()) sink(event);
}

}  // namespace

void emit_progress(const webview::AppHandle& app, const std::string& job_id, JobKind kind,
                   const palvo_core::Event& event) {
    (void)app.emit(kProgressEvent, Json(ProgressView::from_event(job_id, kind, event)));
}

ProgressReporter ProgressReporter::start(webview::AppHandle app, std::string job_id, JobKind kind,
                                         palvo_core::Progress progress) {
    return start_with(
        [app = std::move(app), job_id = std::move(job_id), kind](const palvo_core::Event& event) {
            emit_progress(app, job_id, kind, event);
        },
        std::move(progress));
}

ProgressReporter ProgressReporter::start_with(Sink sink, palvo_core::Progress progress) {
    ProgressReporter reporter;
    reporter.stop_ = std::make_shared<std::atomic<bool>>(false);
    reporter.thread_ = std::thread(
        [sink = std::move(sink), progress = std::move(progress), stop = reporter.stop_] {
            try {
                pump_progress(sink, progress, *stop);
            } catch (...) {
                // A reporter that ends abnormally only loses events; the job goes on.
            }
        });
    return reporter;
}

ProgressReporter::ProgressReporter(ProgressReporter&& other) noexcept
    : stop_(std::move(other.stop_)), thread_(std::move(other.thread_)) {}

ProgressReporter::~ProgressReporter() { finish(); }

void ProgressReporter::finish() {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

}  // namespace palvo_desktop_lib::app
