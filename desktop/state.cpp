// The application state: the job table, its rules and the services.
#include "desktop/state.hpp"

#include <thread>
#include <utility>

#include "core/unicode.hpp"

namespace palvo_desktop_lib::app {

AppState::AppState() : AppState(Services{}, std::make_unique<palvo_stats::Sampler>()) {}

AppState::AppState(Services services, std::unique_ptr<palvo_stats::Sampler> sampler)
    : stats_sampler(std::move(sampler)), services_(std::move(services)) {
    if (!services_.opener) services_.opener = opener::system_opener();
}

std::expected<CancelToken, std::string> AppState::begin(const std::string& job_id) {
    if (palvo_core::unicode::trim(job_id).empty())
        return std::unexpected(std::string(kJobIdRequired));
    CancelToken token;
    {
        auto jobs = lock(running_jobs);
        if (!jobs) return std::unexpected(std::move(jobs.error()));
        // Two jobs under one id would share one entry, and cancel_job would reach only one of them.
        if (!(**jobs).try_emplace(job_id, token).second)
            return std::unexpected(job_id_running(job_id));
    }
    // A broken cache keeps nothing to clash with. (A scan under this id that
    // ends just now is refused when it stores its report.)
    bool kept = false;
    if (auto scans = scan_cache.lock()) kept = (**scans).contains(job_id);
    if (auto plans = plan_cache.lock(); plans && !kept) kept = (**plans).contains(job_id);
    if (kept) {
        finish(job_id, token);
        return std::unexpected(job_id_kept(job_id));
    }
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

}  // namespace palvo_desktop_lib::app
