// The command layer's shared state: jobs and their cancellation, cached scan
// reports and removal plans, the application inventory, the system monitor,
// the lock of the settings file, and the services the commands use.
#pragma once

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "desktop/opener.hpp"
#include "engine/engine.hpp"
#include "platform/platform.hpp"
#include "stats/sampler.hpp"

namespace palvo_desktop_lib::app {

using palvo_core::CancelToken;
using palvo_core::guarded::Guarded;

inline constexpr const char* kStateUnavailable =
    "The application state is unavailable; restart Palvo.";
inline constexpr const char* kJobIdRequired = "A job identifier is required.";
inline constexpr const char* kVersion = PALVO_VERSION;

// The refusal of a job whose id names a job that is still running.
[[nodiscard]] inline std::string job_id_running(std::string_view job_id) {
    return "A job with the identifier \"" + std::string(job_id) + "\" is already running.";
}

// The refusal of a job whose id still names a kept scan or removal plan: a
// second result under one id would let a deletion chosen from the first list
// remove an item of the second.
[[nodiscard]] inline std::string job_id_kept(std::string_view job_id) {
    return "The identifier \"" + std::string(job_id) +
           "\" still names a kept scan or removal plan; use a new one.";
}

// Finished scans (or removal plans) kept for the deletion that follows them,
// under the job id that made them: the newest kKeptPerKind of each kind that
// no deletion uses, and on top of them every one that a running deletion
// uses. An id is never stored twice.
template <class T>
class KeptResults {
  public:
    static constexpr std::size_t kKeptPerKind = 4;

    // Keeps `value` under `id`, then lets the oldest unused ones of its kind
    // go beyond kKeptPerKind. False, keeping nothing, when `id` is kept already.
    bool store(const std::string& id, std::string kind, T value) {
        if (entries_.contains(id)) return false;
        entries_.emplace(id, Entry{std::move(kind), ++stored_, 0, std::move(value)});
        trim(entries_.at(id).kind);
        return true;
    }
    [[nodiscard]] bool contains(const std::string& id) const { return entries_.contains(id); }
    [[nodiscard]] const T* find(const std::string& id) const {
        const auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second.value;
    }
    // A copy of the entry, held back from eviction until release() or erase();
    // none when it is not kept (never stored, evicted or deleted).
    [[nodiscard]] std::optional<T> use(const std::string& id) {
        const auto it = entries_.find(id);
        if (it == entries_.end()) return std::nullopt;
        ++it->second.users;
        return it->second.value;
    }
    // Ends one use(); the entry may then be evicted like any other.
    void release(const std::string& id) {
        const auto it = entries_.find(id);
        if (it == entries_.end() || it->second.users == 0) return;
        --it->second.users;
        trim(it->second.kind);
    }
    void erase(const std::string& id) { entries_.erase(id); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string kind;
        std::uint64_t order;
        std::size_t users;
        T value;
    };
    // A result in use counts apart: it never takes the place of a newer one.
    void trim(const std::string& kind) {
        std::vector<std::pair<std::uint64_t, std::string>> idle;
        for (const auto& [id, entry] : entries_) {
            if (entry.kind == kind && entry.users == 0) idle.emplace_back(entry.order, id);
        }
        if (idle.size() <= kKeptPerKind) return;
        std::sort(idle.begin(), idle.end());
        for (std::size_t i = 0; i + kKeptPerKind < idle.size(); ++i) entries_.erase(idle[i].second);
    }

    std::map<std::string, Entry> entries_;
    std::uint64_t stored_ = 0;
};

// Ends one use() of a kept result when it goes; nothing when the cache broke.
template <class T>
struct KeptUse {
    Guarded<KeptResults<T>>& cache;
    const std::string& id;
    ~KeptUse() {
        if (auto kept = cache.lock()) (**kept).release(id);
    }
};

// What the commands would otherwise take from the running process. Every
// member left empty means the real thing; tests and the host program set them.
struct Services {
    // The options of each request's fresh engine (platform, user ids, Trash folders).
    std::function<palvo_engine::EngineOptions()> engine_options;
    // The platform object open_trash asks (palvo_platform::current).
    std::function<std::unique_ptr<palvo_platform::Platform>()> platform;
    // Reveals paths and opens the Full Disk Access page (opener::system_opener).
    std::shared_ptr<opener::Opener> opener;
};

// Lives for the whole process, registered with the framework as managed
// state. Five values, each behind its own lock, and the settings lock; no
// operation holds two of them at once or holds one while it waits for other
// work.
class AppState {
  public:
    // Empty tables and this machine's sampler, made at once: its first reading
    // and the host facts are taken in the background, so the window does not
    // wait for them; the first system command does.
    AppState();
    AppState(Services services, std::unique_ptr<palvo_stats::Sampler> sampler);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Guarded<std::map<std::string, CancelToken>> running_jobs;
    Guarded<KeptResults<palvo_core::ScanReport>> scan_cache;
    Guarded<KeptResults<palvo_core::UninstallPlan>> plan_cache;
    Guarded<std::vector<palvo_core::AppInfo>> app_inventory;
    Guarded<std::unique_ptr<palvo_stats::Sampler>> stats_sampler;
    // Every settings command holds this from its load to its save, so that two
    // quick changes (a toggle, then a whitelist entry) never lose one of them.
    std::mutex settings_lock;

    // The lock of running_jobs or stats_sampler; fails with kStateUnavailable
    // (the lock already released) when it is poisoned. Blocks for the lock.
    template <class T>
    [[nodiscard]] std::expected<typename Guarded<T>::Guard, std::string> lock(Guarded<T>& value) {
        auto guard = value.lock();
        if (!guard) return std::unexpected(std::string(kStateUnavailable));
        return std::move(*guard);
    }

    // Registers a job under its id exactly as given and answers its new token.
    // Fails with kJobIdRequired for an empty or blank id, job_id_running while
    // a job under the same id is registered, job_id_kept while a scan or plan
    // is kept under it, or kStateUnavailable.
    [[nodiscard]] std::expected<CancelToken, std::string> begin(const std::string& job_id);
    // Ends a job: removes the entry only while it still holds this job's own
    // token, so a refused second job under the same id never ends the first.
    // A missing entry or a poisoned lock is ignored.
    void finish(const std::string& job_id, const CancelToken& token);
    // Sets the token of the registered job; false when none is registered
    // under the id or the lock is poisoned. The entry stays.
    [[nodiscard]] bool cancel_job(const std::string& job_id);
    // Cancels every registered job, then waits until all of them have ended
    // or the deadline passed; true when none is left. For quitting: a
    // cancelled deletion still writes its history before its job ends.
    // Blocks up to the deadline; never while holding the job table's lock.
    [[nodiscard]] bool cancel_all_and_wait(std::chrono::steady_clock::time_point deadline);

    // A fresh engine for one request (reads the settings and rule files and
    // lists the volumes: blocks). Never fails.
    [[nodiscard]] palvo_engine::Engine make_engine() const;
    // The platform object for one request.
    [[nodiscard]] std::unique_ptr<palvo_platform::Platform> platform() const;
    [[nodiscard]] opener::Opener& opener() const { return *services_.opener; }

  private:
    Services services_;
};

}  // namespace palvo_desktop_lib::app
