// A job's progress events, their unbounded channel, and the cancellation flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model.hpp"

namespace palvo_core::progress {

struct Phase {
    std::string id;  // a fixed phase id: "match", "measure", "orphans", "delete", ...
    std::string detail;
};
struct Tick {
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::filesystem::path> current;
};
struct Bucket {
    model::Category category;
    Bytes bytes;
    std::uint64_t count = 0;
};
struct Deleted {
    std::filesystem::path path;
    std::uint64_t freed = 0;
};
struct Note {
    std::string text;
};
// A problem met on the way: its English, and the same as a message when it
// was made as one (a warning of no message is a platform's or rule file's own text).
struct Warning {
    Warning() = default;
    Warning(std::string english)
        : text(std::move(english)) {}  // NOLINT(google-explicit-constructor)
    Warning(message::Message said)     // NOLINT(google-explicit-constructor)
        : text(message::english(said)), coded(std::move(said)) {}

    std::string text;
    std::optional<message::Message> coded;
};

using Event = std::variant<Phase, Tick, Bucket, Deleted, Note, Warning>;

// A handle on a job's unbounded multi-producer event channel; copies share it.
// Publishing never blocks and never fails.
class Progress {
  public:
    Progress();

    void publish(Event event) const;
    void tick(std::uint64_t done, std::optional<std::uint64_t> total,
              std::optional<std::filesystem::path> current) const;
    // Waits at most `timeout` for the next event; none when the time runs out,
    // or at once when the channel has been woken and nothing is queued.
    [[nodiscard]] std::optional<Event> recv(std::chrono::milliseconds timeout) const;
    // Ends every wait of recv from now on: whoever reads the channel learns
    // without delay that the job ended (events still queue and drain).
    void wake() const;
    [[nodiscard]] bool woken() const;
    // Every event queued now, in sending order, without waiting.
    [[nodiscard]] std::vector<Event> drain() const;

  private:
    struct Channel {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Event> queue;
        bool woken = false;
    };
    std::shared_ptr<Channel> channel_;
};

// A shared cancellation flag; copies are handles on the same flag, which only
// ever goes from false to true.
class CancelToken {
  public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool is_cancelled() const { return flag_->load(std::memory_order_relaxed); }
    // True when both are handles on the same flag.
    [[nodiscard]] bool same_as(const CancelToken& other) const { return flag_ == other.flag_; }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace palvo_core::progress

namespace palvo_core {
using progress::CancelToken;
using progress::Event;
using progress::Progress;
}  // namespace palvo_core
