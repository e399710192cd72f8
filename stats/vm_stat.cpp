// Reading vm_stat's page counts and throttling its runs.
#include "stats/vm_stat.hpp"

#include <algorithm>
#include <string>

#include "core/unicode.hpp"
#include "stats/text.hpp"

namespace palvo_stats {

namespace {

constexpr std::uint64_t kDefaultPageSize = 4096;
// The throttle compares with "less than", so a gap of 5000 ms is still throttled and 5001 runs the
// tool.
constexpr std::uint64_t kMinInterval = 5001;  // ms between two runs

// "  1,234. " style values: trailing dots and every space dropped; 0 when unparsable.
std::uint64_t page_count(std::string_view value) {
    // Trimming goes first so that the dots are last and can be stripped: " 1 000. " becomes "1
    // 000.", then "1 000", then "1000".
    value = palvo_core::unicode::trim(value);
    while (value.ends_with('.')) value.remove_suffix(1);
    std::string digits;
    std::copy_if(value.begin(), value.end(), std::back_inserter(digits),
                 [](char c) { return c != ' '; });
    return text::parse_unsigned(digits).value_or(0);
}

// The N of "(page size of N bytes)" in the header line; none when the line
// does not say, or says 0 or something unreadable.
std::optional<std::uint64_t> header_page_size(std::string_view rest) {
    constexpr std::string_view kBefore = "page size of ";
    const std::size_t start = rest.find(kBefore);
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start + kBefore.size());
    // Searched after the prefix is cut off, so `end` is also the length of the number.
    const std::size_t end = rest.find(" bytes");
    if (end == std::string_view::npos) return std::nullopt;
    const auto size = text::parse_unsigned(rest.substr(0, end));
    if (!size || *size == 0) return std::nullopt;
    return size;
}

}  // namespace

std::optional<VmStatDetails> parse_vm_stat(std::string_view output) {
    // The lines, keys and values below are views into this string, so it has to outlive the loop.
    std::string decoded = palvo_core::unicode::lossy_utf8(output);
    std::uint64_t wired = 0;
    std::uint64_t compressed = 0;
    // Apple silicon counts pages of 16 KiB; the header says which size applies.
    std::uint64_t page_size = kDefaultPageSize;
    for (std::string_view line : palvo_core::unicode::lines(decoded)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view key = palvo_core::unicode::trim(line.substr(0, colon));
        std::string_view rest = line.substr(colon + 1);
        // The value stops at a second colon: "+7.: trailing" after the key gives "+7.", which
        // counts 7. Without one, find gives npos and substr keeps the whole rest.
        std::string_view value = rest.substr(0, rest.find(':'));
        if (key == "Mach Virtual Memory Statistics") {
            page_size = header_page_size(rest).value_or(kDefaultPageSize);
        } else if (key == "Pages wired down") {
            wired = page_count(value);
        } else if (key == "Pages occupied by compressor") {
            compressed = page_count(value);
        }
    }
    // Multiplied only after the loop, so the page size applies wherever the header line stands: 10
    // compressed pages of 16384 bytes give 163840.
    return VmStatDetails{text::saturating_mul(compressed, page_size),
                         text::saturating_mul(wired, page_size)};
}

std::optional<VmStatDetails> VmStatCache::details(palvo_core::runner::Runner& runner,
                                                  const std::filesystem::path& program,
                                                  std::uint64_t now_ms,
                                                  std::chrono::milliseconds timeout) {
    // The time is stored even when the call is then throttled, so steady polling at short
    // intervals keeps answering from the cache. Swapping in one step lets only one of several
    // simultaneous callers see the old time and run the tool. A `now_ms` below the previous one
    // wraps to a huge difference and runs it too.
    std::uint64_t previous = last_.exchange(now_ms);
    if (previous != 0 && now_ms - previous < kMinInterval) {
        // The mutex guards only `cache_` and is not held during the run, so a throttled caller
        // gets the earlier figures without waiting for the tool.
        std::lock_guard lock(mutex_);
        return cache_;
    }
    palvo_core::runner::Command command;
    command.program = program.string();
    command.timeout = timeout;
    auto run = runner.run(command);
    // `last_` has already moved, so a failed run is also not retried until a call comes 5001 ms
    // after the one before it.
    if (!run || !run->success()) return std::nullopt;
    auto parsed = parse_vm_stat(run->out);
    if (!parsed) return std::nullopt;
    std::lock_guard lock(mutex_);
    cache_ = parsed;
    return parsed;
}

VmStatCache& shared_vm_stat_cache() {
    static VmStatCache cache;
    return cache;
}

}  // namespace palvo_stats
