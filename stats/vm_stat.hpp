// Compressed and wired memory from the vm_stat tool, run at most every five
// seconds by every sampler of the process together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/runner.hpp"

namespace palvo_stats {

// Byte counts.
struct VmStatDetails {
    std::uint64_t compressed = 0;
    std::uint64_t wired = 0;

    friend bool operator==(const VmStatDetails&, const VmStatDetails&) = default;
};

// vm_stat's output read by its "Pages wired down" and "Pages occupied by
// compressor" lines (a missing line counts 0), in pages of the size its
// header line gives ("... (page size of N bytes)"), 4096 bytes when the
// header names none; none when a line has no ":" at all.
[[nodiscard]] std::optional<VmStatDetails> parse_vm_stat(std::string_view output);

// The throttle's state: the wall time of the previous call and the figures of
// the last successful run. Safe to call from several threads.
class VmStatCache {
  public:
    // The figures for a sample taken at `now_ms`. Runs `program` (blocking, at
    // most `timeout`) when this is the first call or at least 5001 ms passed
    // since the previous call; otherwise answers the cached figures. None when
    // the run fails or its output is unreadable (the cache then stays as it was),
    // or when nothing is cached yet.
    [[nodiscard]] std::optional<VmStatDetails> details(palvo_core::runner::Runner& runner,
                                                       const std::filesystem::path& program,
                                                       std::uint64_t now_ms,
                                                       std::chrono::milliseconds timeout);

  private:
    std::atomic<std::uint64_t> last_{0};  // 0: never called
    std::mutex mutex_;
    std::optional<VmStatDetails> cache_;
};

// The cache every sampler of the process shares.
[[nodiscard]] VmStatCache& shared_vm_stat_cache();

}  // namespace palvo_stats
