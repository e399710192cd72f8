// The progress channel: a mutex-guarded queue with a condition variable.
#include "core/progress.hpp"

namespace palvo_core::progress {

// Hands events from senders to a reader through a queue that copies of a handle share. Senders
// append and signal, recv sleeps until there is an event or wake has set a flag that stays set,
// and drain takes the backlog without waiting.
Progress::Progress() : channel_(std::make_shared<Channel>()) {}

void Progress::publish(Event event) const {
    {
        std::lock_guard lock(channel_->mutex);
        channel_->queue.push_back(std::move(event));
    }
    channel_->ready.notify_one();
}

void Progress::tick(std::uint64_t done, std::optional<std::uint64_t> total,
                    std::optional<std::filesystem::path> current) const {
    publish(Tick{done, total, std::move(current)});
}

std::optional<Event> Progress::recv(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(channel_->mutex);
    // The condition is tested before sleeping and after each wakeup, so an earlier signal is not
    // lost and a spurious one does no harm.
    channel_->ready.wait_for(lock, timeout,
                             [&] { return !channel_->queue.empty() || channel_->woken; });
    // Testing the queue rather than the flag lets events queued around a wake still be delivered.
    if (channel_->queue.empty()) return std::nullopt;
    Event event = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return event;
}

void Progress::wake() const {
    {
        std::lock_guard lock(channel_->mutex);
        channel_->woken = true;
    }
    channel_->ready.notify_all();
}

bool Progress::woken() const {
    std::lock_guard lock(channel_->mutex);
    return channel_->woken;
}

std::vector<Event> Progress::drain() const {
    std::lock_guard lock(channel_->mutex);
    std::vector<Event> out(std::make_move_iterator(channel_->queue.begin()),
                           std::make_move_iterator(channel_->queue.end()));
    channel_->queue.clear();
    return out;
}

}  // namespace palvo_core::progress
