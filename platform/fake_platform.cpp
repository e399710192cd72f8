// A platform whose answers are set by tests and whose uninstall steps are recorded.
#include "platform/fake_platform.hpp"

#include <utility>

namespace palvo_platform {

// Keeps one record of canned answers that tests write through the setters and code under test
// reads through the Platform methods. The record sits behind a shared pointer, so a copy made by
// handle() sees answers set later, and the uninstall steps it receives can be read back from the
// original. Setters and readers take the same mutex for their whole body, and readers return
// copies, so nothing they hand out refers to guarded data. Uninstall steps and requests to reveal
// the trash do nothing but leave a trace in the record.
struct FakePlatform::State {
    // Mutable because guard() is const and still has to lock it.
    mutable std::mutex mutex;
    PlatformId id = PlatformId::MacOs;
    Device device = Device::Mac;
    BinNoun bin_noun = BinNoun::Trash;
    std::string display_name = "macOS";
    std::string os_version = "macOS 14.0 (23A344)";
    std::string hardware_model = "Mac14,2 · Apple M2 · 4P+4E";
    std::vector<AppSource> sources;
    std::vector<AppInfo> apps;
    std::optional<PalvoError> list_apps_error;
    std::vector<LeftoverRoot> roots;
    std::vector<std::string> running;
    Result<std::vector<Volume>> volumes;
    // Agrees with the default volume, whose mount point is also "/"; a test that replaces one may
    // need to replace the other, as they are stored separately.
    std::vector<std::filesystem::path> mount_points{"/"};
    std::vector<std::filesystem::path> prefixes;
    std::optional<std::string> inspection;
    std::uint64_t purgeable = 0;
    // Asking for the trash fails until set_trash_target supplies a path.
    Result<std::filesystem::path> trash = palvo_core::fail(PalvoError::nothing_to_do());
    LifecycleReport prepare_report;
    LifecycleReport finish_report;
    std::vector<LifecycleCall> calls;
    std::uint64_t reveal_calls = 0;

    // The caller holds the lock for as long as it keeps the returned object. A return value is
    // copied before the local guard is destroyed, so the copy is made under the lock. The mutex is
    // not recursive: a method that holds the guard must not call another one that takes it.
    [[nodiscard]] std::unique_lock<std::mutex> guard() const { return std::unique_lock(mutex); }

    State() {
        // The default answer is a single root volume with 200 of its 500 billion bytes free. It is
        // assigned here because its fields are filled one by one.
        Volume root;
        root.name = "Macintosh HD";
        root.mount_point = "/";
        root.total = palvo_core::Bytes{500'000'000'000};
        root.free = palvo_core::Bytes{200'000'000'000};
        root.is_root = true;
        root.filesystem = "apfs";
        volumes = std::vector<Volume>{root};
    }
};

FakePlatform::FakePlatform() : state_(std::make_shared<State>()) {}

std::unique_ptr<Platform> FakePlatform::handle() const {
    // Copying the object copies the shared pointer, not the state. The handle keeps the state
    // alive even when the original is destroyed first.
    return std::make_unique<FakePlatform>(*this);
}

void FakePlatform::set_identity(std::string display_name, std::string os_version,
                                std::string hardware_model) {
    // One lock covers all three assignments, so no reader can run between them.
    auto guard = state_->guard();
    state_->display_name = std::move(display_name);
    state_->os_version = std::move(os_version);
    state_->hardware_model = std::move(hardware_model);
}

void FakePlatform::set_codes(PlatformId id, Device device, BinNoun bin_noun) {
    auto guard = state_->guard();
    state_->id = id;
    state_->device = device;
    state_->bin_noun = bin_noun;
}

void FakePlatform::set_app_sources(std::vector<AppSource> sources) {
    auto guard = state_->guard();
    state_->sources = std::move(sources);
}

void FakePlatform::set_apps(std::vector<AppInfo> apps) {
    auto guard = state_->guard();
    state_->apps = std::move(apps);
}

void FakePlatform::set_list_apps_error(std::optional<PalvoError> error) {
    // Passing nullopt clears an earlier error, and list_apps goes back to giving the stored
    // applications.
    auto guard = state_->guard();
    state_->list_apps_error = std::move(error);
}

void FakePlatform::set_leftover_roots(std::vector<LeftoverRoot> roots) {
    auto guard = state_->guard();
    state_->roots = std::move(roots);
}

void FakePlatform::set_running_executables(std::vector<std::string> lines) {
    auto guard = state_->guard();
    state_->running = std::move(lines);
}

// Takes a Result, so a test can set a failure as well as a list.
void FakePlatform::set_volumes(Result<std::vector<Volume>> volumes) {
    auto guard = state_->guard();
    state_->volumes = std::move(volumes);
}

void FakePlatform::set_mount_points(std::vector<std::filesystem::path> mount_points) {
    auto guard = state_->guard();
    state_->mount_points = std::move(mount_points);
}

void FakePlatform::set_protected_prefixes(std::vector<std::filesystem::path> prefixes) {
    auto guard = state_->guard();
    state_->prefixes = std::move(prefixes);
}

void FakePlatform::set_inspection(std::optional<std::string> remark) {
    auto guard = state_->guard();
    state_->inspection = std::move(remark);
}

void FakePlatform::set_purgeable_space(std::uint64_t bytes) {
    auto guard = state_->guard();
    state_->purgeable = bytes;
}

void FakePlatform::set_trash_target(Result<std::filesystem::path> target) {
    auto guard = state_->guard();
    state_->trash = std::move(target);
}

void FakePlatform::set_lifecycle_reports(LifecycleReport prepare, LifecycleReport finish) {
    auto guard = state_->guard();
    state_->prepare_report = std::move(prepare);
    state_->finish_report = std::move(finish);
}

std::vector<FakePlatform::LifecycleCall> FakePlatform::lifecycle_calls() const {
    auto guard = state_->guard();
    // The copy is a snapshot; steps recorded afterwards do not appear in it.
    return state_->calls;
}

std::uint64_t FakePlatform::reveal_trash_calls() const {
    auto guard = state_->guard();
    return state_->reveal_calls;
}

PlatformId FakePlatform::id() const {
    auto guard = state_->guard();
    return state_->id;
}

std::string FakePlatform::display_name() const {
    auto guard = state_->guard();
    return state_->display_name;
}

std::string FakePlatform::os_version() const {
    auto guard = state_->guard();
    return state_->os_version;
}

std::string FakePlatform::hardware_model() const {
    auto guard = state_->guard();
    return state_->hardware_model;
}

std::vector<AppSource> FakePlatform::app_sources() const {
    auto guard = state_->guard();
    return state_->sources;
}

// The cancel token is ignored, so a cancelled call still gives the full list.
Result<std::vector<AppInfo>> FakePlatform::list_apps(const CancelToken& /*cancel*/,
                                                     Measure measure) const {
    auto guard = state_->guard();
    // A set error takes precedence over the applications, which stay stored.
    if (state_->list_apps_error) return palvo_core::fail(*state_->list_apps_error);
    // Sizes are cleared in this copy only. An application stored with 5000 bytes is given with 0
    // under Skip and with 5000 again when Sizes is asked for next.
    std::vector<AppInfo> apps = state_->apps;
    if (measure == Measure::Skip) {
        for (auto& app : apps) app.size = palvo_core::Bytes{0};
    }
    return apps;
}

std::vector<LeftoverRoot> FakePlatform::leftover_roots() const {
    auto guard = state_->guard();
    return state_->roots;
}

LifecycleReport FakePlatform::prepare_uninstall(const AppInfo& app) const {
    auto guard = state_->guard();
    // Calls are appended in the order they arrive, so a test can check that Prepare came before
    // Finish. No removed paths exist at this step, hence the empty last field.
    state_->calls.push_back({LifecycleCall::Step::Prepare, app, {}});
    return state_->prepare_report;
}

LifecycleReport FakePlatform::finish_uninstall(
    const AppInfo& app, const std::vector<std::filesystem::path>& removed) const {
    auto guard = state_->guard();
    // Keeps the paths the caller reports as removed, so a test can compare them with what it
    // expected to go.
    state_->calls.push_back({LifecycleCall::Step::Finish, app, removed});
    return state_->finish_report;
}

Result<std::vector<Volume>> FakePlatform::volumes() const {
    auto guard = state_->guard();
    return state_->volumes;
}

std::vector<std::filesystem::path> FakePlatform::protected_prefixes() const {
    auto guard = state_->guard();
    return state_->prefixes;
}

std::vector<std::string> FakePlatform::running_executables() const {
    auto guard = state_->guard();
    return state_->running;
}

// The path is not looked at: every path gets the same remark, or none.
std::optional<std::string> FakePlatform::inspect_path(const std::filesystem::path& /*path*/) const {
    auto guard = state_->guard();
    return state_->inspection;
}

std::uint64_t FakePlatform::purgeable_space() const {
    auto guard = state_->guard();
    return state_->purgeable;
}

void FakePlatform::reveal_trash() const {
    auto guard = state_->guard();
    // Allowed in a const method because only the shared state changes, not the pointer held by
    // this object.
    ++state_->reveal_calls;
}

Result<std::filesystem::path> FakePlatform::trash_target() const {
    auto guard = state_->guard();
    return state_->trash;
}

Device FakePlatform::device() const {
    auto guard = state_->guard();
    return state_->device;
}

BinNoun FakePlatform::bin_noun() const {
    auto guard = state_->guard();
    return state_->bin_noun;
}

std::vector<std::filesystem::path> FakePlatform::mount_points() const {
    auto guard = state_->guard();
    return state_->mount_points;
}

}  // namespace palvo_platform
