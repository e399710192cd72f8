// Thread pools of the task runtime.
#include "webview/runtime.hpp"

#include <typeinfo>

namespace webview {
namespace detail {

ThreadPool::ThreadPool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(work));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker(); });
    }
    lock.unlock();
    ready_.notify_one();
    return true;
}

void ThreadPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping and nothing left
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            work();
        } catch (...) {
            // A task that throws ends there; the pool goes on.
        }
        work = nullptr;  // drop captures before taking the lock again
        lock.lock();
    }
}

void ThreadPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // a pool thread that shuts its own pool down cannot join itself
        } else {
            t.join();
        }
    }
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::string describe_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace detail

Runtime::Runtime(RuntimeOptions options)
    : workers_(options.max_workers), blocking_(options.max_blocking) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task) { return workers_.submit(std::move(task)); }

void Runtime::shutdown() {
    // Tasks may still hand work to the blocking pool while they end, so the
    // workers go first.
    workers_.shutdown();
    blocking_.shutdown();
}

}  // namespace webview
