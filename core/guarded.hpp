// A value behind a mutex that is marked broken ("poisoned") when an exception
// leaves a section that holds its lock; a broken value is never handed out again.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace palvo_core::guarded {

// A failure in the middle of an update may leave the value half changed, so
// after one the value stays unavailable for the rest of the process: callers
// answer their "unavailable" message or skip the step instead.
template <class T>
class Guarded {
  public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Holds the lock while it lives; marks the value poisoned when it is
    // destroyed by an exception that was thrown after it was taken.
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // Waits for the lock and answers it; none, with the lock already released,
    // when the value is poisoned.
    [[nodiscard]] std::optional<Guard> lock() {
        std::unique_lock held(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
        return Guard(this, std::move(held));
    }

    [[nodiscard]] bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace palvo_core::guarded
