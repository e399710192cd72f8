// The asynchronous task runtime: workers for tasks and an elastic pool for
// blocking work, both plain threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace webview {

// How a task or a piece of blocking work ended abnormally.
class JoinError {
  public:
    explicit JoinError(std::string message) : message_(std::move(message)) {}
    // "task panicked: {what}" when the work threw, "task was cancelled" when
    // the runtime shut down before the work ran.
    [[nodiscard]] const std::string& message() const { return message_; }

  private:
    std::string message_;
};

namespace detail {

// A pool that starts a thread whenever work waits and no thread is idle, up
// to a cap; threads stay until the pool is destroyed. Work already queued
// still runs when the pool shuts down.
class ThreadPool {
  public:
    explicit ThreadPool(std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the work; false when the pool has shut down (the work is dropped).
    bool submit(std::function<void()> work);
    // Runs what is queued, then joins every thread. Idempotent.
    void shutdown();
    [[nodiscard]] std::size_t thread_count() const;

  private:
    void worker();

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t max_threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

template <class T>
struct BlockingState {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<T, JoinError>> result;

    void set(std::expected<T, JoinError> r) {
        {
            std::lock_guard lock(mutex);
            result.emplace(std::move(r));
        }
        done.notify_all();
    }
};

std::string describe_exception(std::exception_ptr e);

}  // namespace detail

// The end of one piece of blocking work. `join` waits for it and answers its
// value, or how it ended abnormally.
template <class T>
class BlockingTask {
  public:
    explicit BlockingTask(std::shared_ptr<detail::BlockingState<T>> state)
        : state_(std::move(state)) {}

    // Blocks until the work has ended.
    [[nodiscard]] std::expected<T, JoinError> join() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->result.has_value(); });
        return std::move(*state_->result);
    }
    [[nodiscard]] bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }

  private:
    std::shared_ptr<detail::BlockingState<T>> state_;
};

struct RuntimeOptions {
    std::size_t max_workers = 64;   // threads for tasks (a task may wait on blocking work)
    std::size_t max_blocking = 64;  // threads for blocking work
};

// Destroying the runtime (or `shutdown`) lets queued work run and waits for
// every task and every piece of blocking work to end.
class Runtime {
  public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts a task and returns at once. A task that throws ends there; the
    // exception is dropped. False when the runtime has shut down.
    bool spawn(std::function<void()> task);

    // Runs `work` on the pool for blocking work and returns at once; join the
    // answer to wait for its value.
    template <class F>
    auto spawn_blocking(F&& work) -> BlockingTask<std::invoke_result_t<std::decay_t<F>>> {
        using T = std::invoke_result_t<std::decay_t<F>>;
        auto state = std::make_shared<detail::BlockingState<T>>();
        auto job = [state, fn = std::forward<F>(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    fn();
                    state->set({});
                } else {
                    state->set(fn());
                }
            } catch (...) {
                state->set(std::unexpected(JoinError(
                    "task panicked: " + detail::describe_exception(std::current_exception()))));
            }
        };
        if (!blocking_.submit(std::move(job)))
            state->set(std::unexpected(JoinError("task was cancelled")));
        return BlockingTask<T>(state);
    }

    // Lets queued work run, then joins every thread. Idempotent.
    void shutdown();

  private:
    detail::ThreadPool workers_;
    detail::ThreadPool blocking_;
};

}  // namespace webview
