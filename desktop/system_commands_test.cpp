// The light commands: the monitor's snapshot and process stop, the Trash,
// revealing a path and opening the Full Disk Access page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/fd.hpp"
#include "testing/command_test_support.hpp"

namespace palvo_desktop_lib::testing {
namespace {

// The expected keys are not in alphabetical order, so the comparison holds only while the
// snapshot's Json keeps the order in which its members were added. The reading also plants NaN,
// which JSON has no number for, in two places: one core's usage and the global usage.
TEST(CommandSystem, SnapshotKeepsItsKeyOrderAndWritesNaNAsNull) {
    CommandHost h;
    palvo_stats::Reading reading;
    reading.cpus = {{std::numeric_limits<float>::quiet_NaN(), "Test CPU", 2400}};
    reading.global_usage = std::numeric_limits<float>::quiet_NaN();
    reading.processes = {{42, "worker", 1.5f, 2048}};
    h.source->next = reading;
    auto snapshot = h.call("system_snapshot");
    ASSERT_TRUE(snapshot) << snapshot.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : snapshot->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"taken_at_ms", "cpu", "memory", "network", "disk",
                                              "uptime_secs", "processes", "top_processes",
                                              "volumes", "battery", "host"}));
    EXPECT_EQ((*snapshot)["cpu"]["total"], nullptr);
    EXPECT_EQ((*snapshot)["cpu"]["per_core"][0], nullptr);
    // The single process of the reading has to come through as the first row here, which shows
    // that the snapshot was built from the planted reading.
    EXPECT_EQ((*snapshot)["top_processes"][0]["name"], "worker");
    EXPECT_EQ((*snapshot)["host"]["os_name"], "macOS");
}

// The process id is judged before the sampler is asked about it, so the fake source must record no
// lookup for any of these rows.
TEST(CommandSystem, StopProcessRefusalsNeverReachALookup) {
    CommandHost h;
    const auto self = static_cast<std::uint64_t>(::getpid());
    const Json first = refusal("refused: the first process of the machine", "stop-first-process");
    const Json itself = refusal("refused: this is palvo itself", "stop-itself");
    // Ids 0 and 1 share one refusal. 2147483648 is one above the largest 32-bit signed id, and
    // 4294967295 would turn into -1 if narrowed to a signed id, which kill() takes as every
    // process it may signal.
    const std::vector<std::pair<std::uint64_t, Json>> refused = {
        {0, first},
        {1, first},
        {self, itself},
        // A thread's id is a task the system stops like a process, and
        // stopping one of ours ends the whole program.
        {static_cast<std::uint64_t>(::gettid()), itself},
        {2147483648ULL,
         refusal("refused: 2147483648 is not a process id", "stop-not-a-pid", {"2147483648"})},
        {4294967295ULL,
         refusal("refused: 4294967295 is not a process id", "stop-not-a-pid", {"4294967295"})},
    };
    for (const auto& [pid, message] : refused) {
        SCOPED_TRACE(pid);
        // The row is complete and well formed, so the refusal can come from its pid alone and not
        // from decoding the argument.
        Json process = {
            {"pid", pid}, {"name", "x"}, {"cpu", 0.0}, {"memory", 0}, {"start_time", 0}};
        EXPECT_EQ(h.call("stop_process", {{"process", process}}).error(), message);
    }
    EXPECT_TRUE(h.source->process_lookups.empty());
    EXPECT_TRUE(h.stopped_pids().empty());
}

// A row is matched by id, name and start time together. Three rows that fail in different ways
// come first, then the one that fits, so the single stop recorded at the end can belong only to
// the last call.
TEST(CommandSystem, StopProcessStopsOnlyTheProcessTheRowNames) {
    CommandHost h;
    // The live entry holds a full path and the start time 880. The rows below are matched against
    // its last component, so "/usr/bin/worker" counts as "worker".
    h.source->alive[4242] = palvo_stats::ProcessEntry{4242, "/usr/bin/worker", 0.0f, 0, 1, 880};
    // Id and start time fit and only the name differs, which gives the answer that quotes both
    // names, the live one first.
    const Json renamed = {
        {"pid", 4242}, {"name", "other"}, {"cpu", 0.0}, {"memory", 0}, {"start_time", 880}};
    EXPECT_EQ(h.call("stop_process", {{"process", renamed}}).error(),
              refusal("process 4242 now has another name: \"worker\", not \"other\"",
                      "stop-renamed", {"4242", "worker", "other"}));
    // The same id and name, started at another time: a later process.
    const Json stale = {
        {"pid", 4242}, {"name", "worker"}, {"cpu", 0.0}, {"memory", 0}, {"start_time", 870}};
    // Start time 870 against the live 880 means the process of the row has ended and its id was
    // reused, so the answer is "gone" although id and name still match.
    EXPECT_EQ(h.call("stop_process", {{"process", stale}}).error(),
              refusal("process 4242 is no longer running", "stop-gone", {"4242"}));
    // A row without its start time cannot name one process.
    const std::string four = "invalid length 4, expected struct ProcessSample with 5 elements";
    // Four array elements fail while the argument is decoded. The decoder's reason appears twice
    // in the refusal: inside the sentence and as its last parameter.
    EXPECT_EQ(h.call("stop_process", {{"process", {4242, "worker", 0.0, 0}}}).error(),
              refusal("invalid args `process` for command `stop_process`: " + four, "invalid-args",
                      {"process", "stop_process", four}));
    EXPECT_TRUE(h.stopped_pids().empty());
    // The five-element array form of a process row is accepted as well.
    EXPECT_EQ(h.call("stop_process", {{"process", {4242, "worker", 0.0, 0, 880}}}).value(),
              nullptr);
    EXPECT_EQ(h.stopped_pids(), std::vector<std::uint32_t>{4242});
}

// Throwing while the guard is alive makes unwinding release the lock, and that leaves the sampler
// poisoned for later callers. Both commands that use the sampler must then answer the same refusal
// instead of reading half-updated state.
TEST(CommandSystem, APoisonedSamplerAnswersTheStateMessage) {
    CommandHost h;
    try {
        // The guard needs a name: an unnamed temporary would be released before the throw, and
        // nothing would be poisoned.
        auto sampler = h.state->stats_sampler.lock();
        throw std::runtime_error("a tool broke while sampling");
    } catch (const std::runtime_error&) {
    }
    const Json message =
        refusal("The application state is unavailable; restart Palvo.", "state-unavailable");
    EXPECT_EQ(h.call("system_snapshot").error(), message);
    // Id 4242 passes the checks on the number itself, so the call gets as far as the sampler and
    // fails there.
    EXPECT_EQ(
        h.call("stop_process",
               {{"process",
                 {{"pid", 4242}, {"name", "w"}, {"cpu", 0}, {"memory", 0}, {"start_time", 1}}}})
            .error(),
        message);
}

// A path must be absolute and must exist. Other paths get the same "no longer exists" answer and
// never reach the opener.
TEST(CommandSystem, RevealShowsOnlyExistingAbsolutePaths) {
    CommandHost h;
    const auto file = h.home.file("Documents/report.txt", 3);
    const std::string existing = file.string();
    // This spelling leads to the same file through ".." and ".", to show that the opener receives
    // the tidied path.
    const std::string dotted = (h.home.home() / "Documents/../Documents/./report.txt").string();
    const std::string gone = (h.home.home() / "gone.txt").string();
    // The report does exist under the home folder, yet its relative and "~" spellings are refused:
    // neither is resolved against a folder. The empty path puts nothing before the sentence, so
    // that message starts with a space.
    const std::vector<std::pair<std::string, Json>> refused = {
        {"Documents/report.txt", refusal("Documents/report.txt no longer exists.",
                                         "no-longer-exists", {"Documents/report.txt"})},
        {"~/Documents/report.txt", refusal("~/Documents/report.txt no longer exists.",
                                           "no-longer-exists", {"~/Documents/report.txt"})},
        {"", refusal(" no longer exists.", "no-longer-exists", {""})},
        {gone, refusal(gone + " no longer exists.", "no-longer-exists", {gone})},
    };
    for (const auto& [path, message] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(h.call("reveal_path", {{"path", path}}).error(), message);
    }
    EXPECT_TRUE(h.world->opener->calls().empty());

    EXPECT_EQ(h.call("reveal_path", {{"path", existing}}).value(), nullptr);
    EXPECT_EQ(h.call("reveal_path", {{"path", dotted}}).value(), nullptr);
    // Both calls expect the same text, since the dotted path is normalized before it is handed
    // over.
    const std::vector<RecordingOpener::Call> expected = {{"reveal", existing},
                                                         {"reveal", existing}};
    EXPECT_EQ(h.world->opener->calls(), expected);

    h.world->opener->reveal_answer =
        std::unexpected(std::string("could not start gdbus: No such file"));
    // The opener's own words only as the detail of a sentence of ours.
    EXPECT_EQ(h.call("reveal_path", {{"path", existing}}).error(),
              refusal(existing + " could not be shown: could not start gdbus: No such file.",
                      "reveal-failed", {existing, "could not start gdbus: No such file"}));
}

// The system reads a path up to its first NUL byte: an existing file followed
// by a NUL and more is another path than the one sent. Refused as the
// argument's error before any look, whether sent as text or as a key, and
// nothing is shown.
TEST(CommandSystem, RevealRefusesAPathHoldingANulByte) {
    CommandHost h;
    const std::string existing = h.home.file("Documents/report.txt", 3).string();
    const std::string reason = "invalid value: a string holding a NUL byte, expected a path";
    // The NUL is added as a string of length one because a "\0" in a literal would end the text
    // when it is converted from a C string. Everything before it names a file that exists.
    const std::string cut = existing + std::string(1, '\0') + "/../../.ssh";
    // In the second case the path is good and only the key is bad, so the key must be checked even
    // beside a valid path, and the error must name the argument at fault.
    const std::vector<std::pair<Json, const char*>> sent = {
        {{{"path", cut}}, "path"},
        {{{"path", existing}, {"pathKey", cut}}, "pathKey"},
    };
    for (const auto& [args, key] : sent) {
        SCOPED_TRACE(key);
        EXPECT_EQ(
            h.call("reveal_path", args).error(),
            refusal(std::string("invalid args `") + key + "` for command `reveal_path`: " + reason,
                    "invalid-args", {key, "reveal_path", reason}));
    }
    EXPECT_TRUE(h.world->opener->calls().empty());
}

// A file below enough folders of long names that its path is longer than
// PATH_MAX: made and removed a folder at a time, below open folders, as no
// call can take the whole path.
class DeepFile {
  public:
    // The constructor does not throw on failure: a level that cannot be opened ends the loop, and
    // made() reports whether the file was created at the end. Callers must check it before using
    // file().
    explicit DeepFile(const std::filesystem::path& top) : top_(top) {
        std::filesystem::path p = top;
        palvo_core::Fd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < kLevels && folder.valid(); ++i) {
            ::mkdirat(folder.get(), kName.c_str(), 0755);
            // The next folder is opened relative to the current one before the assignment replaces
            // that descriptor, so each call sees a single name.
            folder = palvo_core::Fd(
                ::openat(folder.get(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // The full path is only put together as text here; no system call receives it.
            p /= kName;
        }
        palvo_core::Fd made(
            ::openat(folder.get(), "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ok_ = made.valid();
        file_ = p / "deep.txt";
    }
    // Walks down again, keeping every level open, because removing a folder needs a descriptor of
    // its parent. The file goes first, then the folders from the innermost outwards, as a folder
    // must be empty to be removed. The top folder itself stays.
    ~DeepFile() {
        std::vector<palvo_core::Fd> chain;
        chain.emplace_back(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < kLevels && chain.back().valid(); ++i) {
            chain.emplace_back(
                ::openat(chain.back().get(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (chain.back().valid()) ::unlinkat(chain.back().get(), "deep.txt", 0);
        // Drops the deepest folder, so that the back of the chain is now the parent from which it
        // is removed.
        chain.pop_back();
        while (!chain.empty()) {
            if (chain.back().valid()) ::unlinkat(chain.back().get(), kName.c_str(), AT_REMOVEDIR);
            chain.pop_back();
        }
    }
    // A copy would remove the same tree a second time.
    DeepFile(const DeepFile&) = delete;
    DeepFile& operator=(const DeepFile&) = delete;

    [[nodiscard]] bool made() const { return ok_; }
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

  private:
    // 24 levels of 200 characters and a slash make 4824 characters, above the 4096 of PATH_MAX on
    // Linux, while one name stays below the usual limit of 255.
    static constexpr int kLevels = 24;
    inline static const std::string kName = std::string(200, 'd');
    std::filesystem::path top_;
    std::filesystem::path file_;
    bool ok_ = false;
};

// Too long for one call, yet there: shown, never "no longer exists"; a long
// path to nothing still is missing.
TEST(CommandSystem, RevealReadsAPathLongerThanTheSystemLimitAFolderAtATime) {
    CommandHost h;
    // Declared after the host, so it is destroyed first and takes its tree apart while the home
    // folder still exists.
    const DeepFile deep(h.home.dir("deep"));
    ASSERT_TRUE(deep.made());
    const std::string shown = deep.file().string();
    // Without this the test could pass on a path that an ordinary call can take.
    ASSERT_GT(shown.size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_EQ(h.call("reveal_path", {{"path", shown}}).value(), nullptr);
    const std::vector<RecordingOpener::Call> revealed = {{"reveal", shown}};
    EXPECT_EQ(h.world->opener->calls(), revealed);

    // The refusal echoes the long path cut to a sane length, never whole.
    const std::string missing = (deep.file().parent_path() / "gone.txt").string();
    const std::string echo = palvo_core::message::echoed(missing);
    ASSERT_LE(echo.size(), palvo_core::message::kEchoMax);
    EXPECT_EQ(h.call("reveal_path", {{"path", missing}}).error(),
              refusal(echo + " no longer exists.", "no-longer-exists", {echo}));
    // Beyond a file: nothing can be there.
    const std::string below_file = (deep.file() / "x").string();
    const std::string below_echo = palvo_core::message::echoed(below_file);
    EXPECT_EQ(h.call("reveal_path", {{"path", below_file}}).error(),
              refusal(below_echo + " no longer exists.", "no-longer-exists", {below_echo}));
    // Still the one call from the successful reveal: neither refused path reached the opener.
    EXPECT_EQ(h.world->opener->calls().size(), 1u);
}

// The Trash is shown through the platform, the settings page through the opener. The opener's
// three outcomes are covered: opened, declined and failed to start.
TEST(CommandSystem, OpenTrashAndFullDiskAccessSettings) {
    CommandHost h;
    EXPECT_EQ(h.call("open_trash").value(), nullptr);
    EXPECT_EQ(h.world->platform.reveal_trash_calls(), 1u);

    EXPECT_EQ(h.call("open_full_disk_access_settings").value(), nullptr);
    EXPECT_EQ(
        h.world->opener->calls().back(),
        (RecordingOpener::Call{
            "open", "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}));
    // A plain false carries no reason, so the sentence has no detail. The error below brings one,
    // and gets its own code with the reason as parameter.
    h.world->opener->open_answer = false;
    EXPECT_EQ(h.call("open_full_disk_access_settings").error(),
              refusal("Could not open Full Disk Access settings.", "fda-settings-not-opened"));
    h.world->opener->open_answer =
        std::unexpected(std::string("could not start xdg-open: missing"));
    EXPECT_EQ(h.call("open_full_disk_access_settings").error(),
              refusal("Could not open Full Disk Access settings: could not start xdg-open: missing",
                      "fda-settings-not-started", {"could not start xdg-open: missing"}));
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
