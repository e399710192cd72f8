// An opener that shows nothing: it records what it was asked to show (and
// appends it to a log file when given one) and answers as told.
#pragma once

#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/opener.hpp"

namespace palvo_desktop_lib::testing {

class RecordingOpener final : public opener::Opener {
  public:
    // One request: "reveal" or "open", with its path or address.
    struct Call {
        std::string action;
        std::string target;
        friend bool operator==(const Call&, const Call&) = default;
    };

    RecordingOpener() = default;
    explicit RecordingOpener(std::optional<std::filesystem::path> log) : log_(std::move(log)) {}

    std::expected<void, std::string> reveal(const std::filesystem::path& item) override {
        record({"reveal", item.native()});
        std::lock_guard lock(mutex_);
        return reveal_answer;
    }

    std::expected<bool, std::string> open_address(const std::string& address) override {
        record({"open", address});
        std::lock_guard lock(mutex_);
        return open_answer;
    }

    [[nodiscard]] std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // What the next requests answer.
    std::expected<void, std::string> reveal_answer;
    std::expected<bool, std::string> open_answer = true;

  private:
    void record(Call call) {
        std::lock_guard lock(mutex_);
        if (log_) std::ofstream(*log_, std::ios::app) << call.action << ' ' << call.target << '\n';
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> log_;
    std::vector<Call> calls_;
};

}  // namespace palvo_desktop_lib::testing
