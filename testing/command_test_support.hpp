// Shared pieces of the command layer's tests: the command layer behind the
// framework's window-less TestHost, over a temporary home and a fixture
// platform, with a gate that can hold a job's work until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/host/fixture.hpp"
#include "desktop/update_commands.hpp"
#include "stats/fake_source.hpp"
#include "testing/fixture.hpp"
#include "testing/updater_test_support.hpp"
#include "webview/test_host.hpp"

namespace palvo_desktop_lib::testing {

using Json = nlohmann::ordered_json;

// Holds whoever passes it while closed; can make the passer throw instead.
class Gate {
  public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void throw_on_pass(bool on) {
        std::lock_guard lock(mutex_);
        throw_ = on;
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
        if (throw_) throw std::runtime_error("the platform broke down");
    }
    // Waits until someone is held at the gate.
    bool wait_held(std::chrono::milliseconds timeout = std::chrono::seconds{10}) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool throw_ = false;
    int waiting_ = 0;
};

// A FakePlatform whose running-program list (the first thing a cleanup scan
// asks), application list and system version (which the first screen's
// record asks) pass the gate first.
class GatedPlatform final : public palvo_platform::Platform {
  public:
    GatedPlatform(std::unique_ptr<palvo_platform::Platform> inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}

    palvo_platform::PlatformId id() const override { return inner_->id(); }
    std::string display_name() const override { return inner_->display_name(); }
    std::string os_version() const override {
        gate_->pass();
        return inner_->os_version();
    }
    std::string hardware_model() const override { return inner_->hardware_model(); }
    std::vector<palvo_platform::AppSource> app_sources() const override {
        return inner_->app_sources();
    }
    palvo_core::Result<std::vector<palvo_core::AppInfo>> list_apps(
        const palvo_core::CancelToken& cancel, palvo_platform::Measure measure) const override {
        gate_->pass();
        return inner_->list_apps(cancel, measure);
    }
    std::vector<palvo_platform::LeftoverRoot> leftover_roots() const override {
        return inner_->leftover_roots();
    }
    palvo_platform::LifecycleReport prepare_uninstall(
        const palvo_core::AppInfo& app) const override {
        return inner_->prepare_uninstall(app);
    }
    palvo_platform::LifecycleReport finish_uninstall(
        const palvo_core::AppInfo& app,
        const std::vector<std::filesystem::path>& removed) const override {
        return inner_->finish_uninstall(app, removed);
    }
    palvo_core::Result<std::vector<palvo_core::Volume>> volumes() const override {
        return inner_->volumes();
    }
    std::vector<std::filesystem::path> protected_prefixes() const override {
        return inner_->protected_prefixes();
    }
    std::vector<std::string> running_executables() const override {
        gate_->pass();
        return inner_->running_executables();
    }
    std::optional<std::string> inspect_path(const std::filesystem::path& path) const override {
        return inner_->inspect_path(path);
    }
    std::uint64_t purgeable_space() const override { return inner_->purgeable_space(); }
    void reveal_trash() const override { inner_->reveal_trash(); }
    palvo_core::Result<std::filesystem::path> trash_target() const override {
        return inner_->trash_target();
    }
    palvo_platform::Device device() const override { return inner_->device(); }
    palvo_platform::BinNoun bin_noun() const override { return inner_->bin_noun(); }
    std::vector<std::filesystem::path> mount_points() const override {
        return inner_->mount_points();
    }

  private:
    std::unique_ptr<palvo_platform::Platform> inner_;
    std::shared_ptr<Gate> gate_;
};

// The user the engine judges by: an ordinary effective user (so the user
// policy applies although the tests run as root) whose real id, root, owns
// everything the tests create.
inline Fixture default_fixture() {
    Fixture fixture;
    fixture.user_ids = palvo_engine::UserIds{.euid = 1000, .uid = 0};
    return fixture;
}

// The updater's seams of a test, made once the home exists.
using MakeSeams = std::function<palvo_updater::UpdaterSeams(const palvo_testing::TempHome&)>;

// Seams under which the updater reaches no network and starts no program.
inline palvo_updater::UpdaterSeams offline_seams(const palvo_testing::TempHome& home) {
    return palvo_updater::testing_support::offline_seams(
        palvo_updater::testing_support::unreachable_curl(home.root() / "offline-bin"));
}

// A refusal as the page receives it when it was made as a message: its
// English, its code and its values.
inline Json refusal(std::string english, std::string code, std::vector<std::string> args = {}) {
    return Json{
        {"message", std::move(english)}, {"code", std::move(code)}, {"args", std::move(args)}};
}

// A failure of the work that has no message of its own: its text, said as "failed".
inline Json failed(const std::string& english) { return refusal(english, "failed", {english}); }

// The command layer in a TestHost over a temporary home. Members are built in
// order: the home first, so HOME and the PALVO_* folders point into it.
class CommandHost {
  public:
    // `runtime` bounds the framework's threads (a test may leave tasks waiting for a worker).
    explicit CommandHost(Fixture fixture = default_fixture(),
                         const MakeSeams& make_seams = offline_seams,
                         webview::RuntimeOptions runtime = {}) {
        world = make_fixture_services(fixture);
        auto base = world->services.engine_options;
        world->services.engine_options = [base, gate = gate, platform = world->platform] {
            auto options = base();
            options.platform = std::make_unique<GatedPlatform>(platform.handle(), gate);
            return options;
        };
        auto fake_source = std::make_unique<palvo_stats::FakeSystemSource>();
        source = fake_source.get();
        palvo_stats::SamplerSeams seams;
        seams.source = std::move(fake_source);
        seams.platform = [platform = world->platform] { return platform.handle(); };
        seams.runner = &runner;
        seams.clock = &clock;
        seams.sysctl = [](std::string_view) { return std::optional<std::uint64_t>(4); };
        seams.force_stop =
            [this](std::uint32_t pid) -> std::expected<void, palvo_stats::StopError> {
            std::lock_guard lock(stops_mutex);
            stopped.push_back(pid);
            return {};
        };
        state = std::make_shared<app::AppState>(
            world->services, std::make_unique<palvo_stats::Sampler>(std::move(seams)));

        webview::AppBuilder builder;
        builder.manage(state);
        builder.manage(std::make_shared<update::UpdateState>(make_seams(home)));
        builder.invoke_handler(app::handle_invoke);
        auto config = app::framework_config();
        config.runtime = runtime;
        auto started = webview::testing::TestHost::start(std::move(builder), std::move(config));
        if (!started) throw std::runtime_error(started.error().message());
        host = std::move(*started);
    }
    ~CommandHost() {
        gate->release();
        host.reset();
    }
    CommandHost(const CommandHost&) = delete;
    CommandHost& operator=(const CommandHost&) = delete;

    std::expected<Json, Json> call(std::string command, Json args = Json::object()) {
        return host->call(std::move(command), std::move(args), {}, std::chrono::seconds{30});
    }

    // The payloads of every progress event of the job so far, in order.
    std::vector<Json> progress_of(const std::string& job_id) const {
        std::vector<Json> out;
        for (const auto& e : host->events("palvo://progress")) {
            if (e.value.value("jobId", "") == job_id) out.push_back(e.value);
        }
        return out;
    }

    std::size_t running_jobs() {
        auto jobs = state->running_jobs.lock();
        return jobs ? (**jobs).size() : SIZE_MAX;
    }

    std::vector<std::uint32_t> stopped_pids() {
        std::lock_guard lock(stops_mutex);
        return stopped;
    }

    palvo_testing::TempHome home;
    palvo_testing::FakeRunner runner;
    palvo_stats::ManualClock clock;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<FixtureServices> world;
    palvo_stats::FakeSystemSource* source = nullptr;
    std::mutex stops_mutex;
    std::vector<std::uint32_t> stopped;
    std::shared_ptr<app::AppState> state;
    std::unique_ptr<webview::testing::TestHost> host;
};

}  // namespace palvo_desktop_lib::testing
