// Readings from /proc and /sys: text parsers and the source that keeps the
// previous counters its usage figures are measured against.
#include "stats/procfs_source_linux.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_set>

#include "core/folder.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"
#include "stats/text.hpp"

namespace palvo_stats::procfs {

namespace fs = std::filesystem;

namespace {

// Drops the reason for a failed read. refresh() substitutes empty text, so a missing file leaves
// zeros or empty lists in the reading instead of raising an error.
std::optional<std::string> read_text(const fs::path& file) {
    namespace read_file = palvo_core::read_file;
    auto text =
        read_file::read_regular(file, read_file::kSystemFileMax, read_file::LinkPolicy::Follow);
    if (!text) return std::nullopt;
    return std::move(*text);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Runs of whitespace count as one separator, so column padding yields no empty words. The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// The entire text must be digits: from_chars skips no leading blank and takes no sign here, and
// leftover characters, as in "12kB", or a value past 64 bits give none.
std::optional<std::uint64_t> to_u64(std::string_view s) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// from_chars ignores the locale, so the decimal point is a dot whatever the process has set. It
// also accepts "inf" and "nan", which the finite check turns away.
std::optional<double> to_double(std::string_view s) {
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A missing column, or one that is not a number, reads as 0, so a line with fewer columns still
// parses.
std::uint64_t field(const std::vector<std::string_view>& w, std::size_t i) {
    return i < w.size() ? to_u64(w[i]).value_or(0) : 0;
}

}  // namespace

StatTable parse_stat(std::string_view text) {
    StatTable table;
    for (std::string_view line : palvo_core::unicode::lines(text)) {
        if (!line.starts_with("cpu")) continue;
        auto w = words(line);
        if (w.empty()) continue;
        CpuTimes t;
        // user nice system idle iowait irq softirq steal; guest time is already in user.
        for (std::size_t i = 1; i <= 8; ++i) t.total += field(w, i);
        // Words 4 and 5 are idle and iowait. For "cpu 200 0 150 850 50" the total is 1250 and the
        // idle part 900, which leaves 350 busy.
        std::uint64_t idle = field(w, 4) + field(w, 5);
        t.busy = t.total >= idle ? t.total - idle : 0;
        // What follows "cpu" sorts the line: nothing means the sum of all processors, a number
        // means one processor, and other text is dropped. Ids can have gaps, so they are stored
        // instead of inferred from position.
        std::string_view label = w[0].substr(3);
        if (label.empty()) {
            table.all = t;
        } else if (auto id = to_u64(label)) {
            t.id = static_cast<std::uint32_t>(*id);
            table.cores.push_back(t);
        }
    }
    return table;
}

MemoryFigures parse_meminfo(std::string_view text) {
    std::map<std::string_view, std::uint64_t> values;
    for (std::string_view line : palvo_core::unicode::lines(text)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto w = words(line.substr(colon + 1));
        if (w.empty()) continue;
        auto n = to_u64(w[0]);
        if (!n) continue;
        // Only figures marked kB are scaled to bytes; bare counts such as HugePages_Total stay as
        // they are.
        bool kib = w.size() > 1 && w[1] == "kB";
        values[line.substr(0, colon)] = kib ? text::saturating_mul(*n, 1024) : *n;
    }
    auto get = [&](std::string_view key) -> std::optional<std::uint64_t> {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
    // Kernels before 3.14 have no MemAvailable; free + buffers + page cache is the old estimate.
    std::uint64_t available = get("MemAvailable")
                                  .value_or(get("MemFree").value_or(0) +
                                            get("Buffers").value_or(0) + get("Cached").value_or(0));
    return memory_figures(get("MemTotal").value_or(0), available, get("SwapTotal").value_or(0),
                          get("SwapFree").value_or(0));
}

LoadAverage parse_loadavg(std::string_view text) {
    auto w = words(text);
    // Each figure falls back to 0.0 on its own, so one bad word does not discard the others.
    auto at = [&](std::size_t i) { return i < w.size() ? to_double(w[i]).value_or(0.0) : 0.0; };
    return {at(0), at(1), at(2)};
}

std::uint64_t parse_uptime(std::string_view text) {
    auto w = words(text);
    if (w.empty()) return 0;
    double secs = to_double(w[0]).value_or(0.0);
    // The cast drops the fraction, so 477.91 gives 477. A negative figure must not reach it, as
    // converting one to unsigned is undefined.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Works as a small state machine: a "processor" line opens an entry and the lines up to the next
// one fill it. Lines before the first processor, or after one whose number cannot be read, are
// ignored.
std::map<std::uint32_t, CpuDescription> parse_cpuinfo(std::string_view text) {
    std::map<std::uint32_t, CpuDescription> out;
    std::optional<std::uint32_t> current;
    for (std::string_view line : palvo_core::unicode::lines(text)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = trim_ascii(line.substr(0, colon));
        std::string_view value = trim_ascii(line.substr(colon + 1));
        if (key == "processor") {
            auto id = to_u64(value);
            current = id ? std::optional(static_cast<std::uint32_t>(*id)) : std::nullopt;
            // Creates the entry even if no model name or speed follows, so the processor is still
            // listed, with an empty brand and 0 MHz.
            if (current) out[*current];
        } else if (current && key == "model name") {
            out[*current].brand = std::string(value);
        } else if (current && key == "cpu MHz") {
            double mhz = to_double(value).value_or(0.0);
            out[*current].frequency_mhz =
                mhz > 0 ? static_cast<std::uint64_t>(std::llround(mhz)) : 0;
        }
    }
    return out;
}

std::optional<PidStat> parse_pid_stat(std::string_view text) {
    // The name may itself hold spaces and parentheses: it runs to the last ")".
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    // The split starts after the name, so a word's index is its field number minus 3: utime, field
    // 14, is w[11], and rss, field 24, is w[21]. That makes 22 words the least that will do.
    auto w = words(text.substr(close + 1));
    // w[0] is the state (field 3); ppid is field 4, utime 14, stime 15, starttime 22, rss 24.
    if (w.size() < 22) return std::nullopt;
    PidStat s;
    s.name = std::string(text.substr(open + 1, close - open - 1));
    // An id too large for 32 bits is capped, since cutting off its high bits could name an
    // unrelated process.
    s.parent = static_cast<std::uint32_t>(std::min<std::uint64_t>(field(w, 1), UINT32_MAX));
    s.jiffies = field(w, 11) + field(w, 12);
    s.start = field(w, 19);
    s.rss_pages = field(w, 21);
    return s;
}

std::vector<NetworkCounters> parse_net_dev(std::string_view text) {
    std::vector<NetworkCounters> out;
    for (std::string_view line : palvo_core::unicode::lines(text)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim_ascii(line.substr(0, colon));
        // The first number may touch the colon, as in "eth0:109713614", so the line is cut there
        // before it is split. Word 0 is then bytes received and word 8 bytes sent, hence the
        // minimum of nine words.
        auto w = words(line.substr(colon + 1));
        // The two header lines have a "|" where a name would be.
        if (name.empty() || name.find('|') != std::string_view::npos || w.size() < 9) continue;
        out.push_back({std::string(name), field(w, 0), field(w, 8)});
    }
    return out;
}

std::unordered_map<std::string, DiskIo> parse_diskstats(std::string_view text) {
    std::unordered_map<std::string, DiskIo> out;
    for (std::string_view line : palvo_core::unicode::lines(text)) {
        auto w = words(line);
        if (w.size() < 10) continue;
        // Word 2 is the device name, word 5 the sectors read and word 9 the sectors written. Ten
        // sectors read thus make 5120 bytes.
        out[std::string(w[2])] = {text::saturating_mul(field(w, 5), 512),
                                  text::saturating_mul(field(w, 9), 512)};
    }
    return out;
}

namespace {

// Decodes a backslash followed by three octal digits; a backslash without them is copied as it
// stands. "\040" becomes 4 * 8 + 0 = 32, a space.
std::string unescape_octal(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i >= 4) {
            std::string_view digits = s.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(((digits[0] - '0') << 6) |
                                                ((digits[1] - '0') << 3) | (digits[2] - '0')));
                // Lands on the last digit, which the loop's own increment then steps past.
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Returns -1 for a character that is no hex digit, which decode_label() can tell from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<Mount> parse_mounts(std::string_view text) {
    std::vector<Mount> out;
    for (std::string_view line : palvo_core::unicode::lines(text)) {
        auto w = words(line);
        if (w.size() < 2) continue;
        // The split must come before the decoding: a space inside a mount point is written \040,
        // and decoding it first would break one field into two.
        out.push_back({unescape_octal(w[0]), unescape_octal(w[1])});
    }
    return out;
}

std::string decode_label(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && name.size() - i >= 4 && name[i + 1] == 'x') {
            int hi = hex_value(name[i + 2]);
            int lo = hex_value(name[i + 3]);
            // With an invalid digit, as in "\xZZ", the backslash is copied and the rest follows as
            // ordinary characters. "\x20" gives 2 * 16 + 0 = 32, a space.
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

// The page size and processor descriptions are read once, here, so a processor that first appears
// later has no brand or frequency to look up. refresh() has to come last because it uses both.
ProcfsSource::ProcfsSource(Roots roots) : roots_(std::move(roots)) {
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) page_size_ = static_cast<std::uint64_t>(page);
    descriptions_ = parse_cpuinfo(read_text(roots_.proc / "cpuinfo").value_or(""));
    // The base frequency, where the frequency driver reports one, is steadier
    // than the momentary figure of /proc/cpuinfo.
    for (auto& [id, description] : descriptions_) {
        auto khz = read_text(roots_.sys / "devices/system/cpu" / ("cpu" + std::to_string(id)) /
                             "cpufreq/base_frequency");
        if (auto n = khz ? to_u64(trim_ascii(*khz)) : std::nullopt; n && *n > 0) {
            // The file holds kHz, so 3000000 becomes 3000 MHz and replaces the /proc/cpuinfo
            // figure.
            description.frequency_mhz = *n / 1000;
        }
    }
    refresh();
}

// refresh_cpu() has to run before refresh_processes(), because it sets elapsed_per_core_, the span
// that process jiffies are measured against. reading_ is updated in place: a reference from
// reading() shows the new values, but references to entries inside its lists do not survive.
void ProcfsSource::refresh() {
    refresh_cpu();
    reading_.load = parse_loadavg(read_text(roots_.proc / "loadavg").value_or(""));
    reading_.memory = parse_meminfo(read_text(roots_.proc / "meminfo").value_or(""));
    refresh_processes();
    reading_.networks = parse_net_dev(read_text(roots_.proc / "net/dev").value_or(""));
    refresh_disks();
    reading_.uptime_secs = parse_uptime(read_text(roots_.proc / "uptime").value_or(""));
}

void ProcfsSource::refresh_cpu() {
    StatTable now = parse_stat(read_text(roots_.proc / "stat").value_or(""));
    reading_.cpus.clear();
    double sum = 0;
    for (const CpuTimes& core : now.cores) {
        CpuCore c;
        if (have_stat_) {
            // Cores are matched by id, not position, so one going offline does not pair the others
            // with the wrong counters. A core without an earlier sample keeps its default usage.
            auto before = std::find_if(last_stat_.cores.begin(), last_stat_.cores.end(),
                                       [&](const CpuTimes& t) { return t.id == core.id; });
            if (before != last_stat_.cores.end()) c.usage = usage_percent(*before, core);
        }
        if (auto it = descriptions_.find(core.id); it != descriptions_.end()) {
            c.brand = it->second.brand;
            c.frequency_mhz = it->second.frequency_mhz;
        }
        sum += c.usage;
        reading_.cpus.push_back(std::move(c));
    }
    // The global figure is the mean of the per-core ones; the summary "cpu" line is used only when
    // there are no "cpuN" lines.
    if (!reading_.cpus.empty()) {
        reading_.global_usage = static_cast<float>(sum / static_cast<double>(reading_.cpus.size()));
    } else {
        reading_.global_usage = have_stat_ ? usage_percent(last_stat_.all, now.all) : 0.0f;
    }
    // The summary line adds up all processors, so its growth is divided by their number: 200
    // jiffies over two cores are 100 each. The minimum of 1 avoids dividing by zero when no core
    // lines were found.
    std::size_t cores = std::max<std::size_t>(now.cores.size(), 1);
    elapsed_per_core_ =
        have_stat_ && now.all.total > last_stat_.all.total
            ? static_cast<double>(now.all.total - last_stat_.all.total) / static_cast<double>(cores)
            : 0.0;
    // Has to stay below the calculations: until here last_stat_ is the earlier sample, and
    // afterwards now is moved from.
    last_stat_ = std::move(now);
    have_stat_ = true;
}

// Compares with marks_ but writes the new sample to marks, so a full refresh can build a new table
// while the old one stays intact. Without a result, because the file cannot be read or parsed,
// marks is left untouched.
std::optional<ProcessEntry> ProcfsSource::read_process(
    std::uint32_t pid, std::unordered_map<std::uint32_t, ProcessMark>& marks) const {
    auto text = read_text(roots_.proc / std::to_string(pid) / "stat");
    if (!text) return std::nullopt;
    auto stat = parse_pid_stat(*text);
    if (!stat) return std::nullopt;
    ProcessEntry e;
    e.pid = pid;
    e.name = std::move(stat->name);
    e.memory = text::saturating_mul(stat->rss_pages, page_size_);
    e.parent = stat->parent;
    e.start = stat->start;
    // A process seen for the first time, or a new process under a reused id,
    // has no earlier mark to measure against: it shows 0 until the next refresh.
    ProcessMark now{stat->jiffies, stat->start};
    auto before = marks_.find(pid);
    e.cpu =
        process_percent(before == marks_.end() ? nullptr : &before->second, now, elapsed_per_core_);
    marks[pid] = now;
    return e;
}

void ProcfsSource::refresh_processes() {
    std::vector<std::uint32_t> pids;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop then ends
    // with the ids found so far.
    for (fs::directory_iterator it(roots_.proc, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (auto n = to_u64(name); n && *n <= UINT32_MAX)
            pids.push_back(static_cast<std::uint32_t>(*n));
    }
    // Directory order is unspecified; sorting lists the processes by ascending id.
    std::sort(pids.begin(), pids.end());
    std::unordered_map<std::uint32_t, ProcessMark> marks;
    reading_.processes.clear();
    reading_.processes.reserve(pids.size());
    for (std::uint32_t pid : pids) {
        // A process can exit between the listing and this read, and is then left out.
        if (auto e = read_process(pid, marks)) reading_.processes.push_back(std::move(*e));
    }
    // Replacing the table, not merging into it, drops the marks of processes that have exited.
    marks_ = std::move(marks);
}

std::optional<ProcessEntry> ProcfsSource::refresh_process(std::uint32_t pid) {
    // A separate table, since the new sample may replace the one in marks_ only after
    // read_process() has compared the two.
    std::unordered_map<std::uint32_t, ProcessMark> mark;
    auto fresh = put_process(reading_.processes, pid, read_process(pid, mark));
    if (fresh) {
        marks_[pid] = mark[pid];
    } else {
        // A process that is gone must not leave a mark behind for later lookups.
        marks_.erase(pid);
    }
    return fresh;
}

std::string ProcfsSource::kernel_name(const std::string& device) const {
    fs::path where = device;
    // Moves the path under roots_.dev, so "/dev/sda1" becomes "sda1" inside whichever folder the
    // roots name.
    if (device.starts_with("/dev/")) where = roots_.dev / device.substr(5);
    // /dev/mapper/... and /dev/disk/... are links to the kernel's own node.
    std::error_code ec;
    fs::path real = fs::canonical(where, ec);
    // If the path cannot be resolved, its own last part serves: "/dev/sda1" still gives "sda1".
    return (ec ? where : real).filename().string();
}

bool ProcfsSource::sysfs_removable(const std::string& kernel) const {
    fs::path node = roots_.sys / "class/block" / kernel;
    auto flag = read_text(node / "removable");
    if (!flag) {
        // A partition carries no flag of its own; its disk is the parent folder.
        std::error_code ec;
        fs::path real = fs::canonical(node, ec);
        if (!ec) flag = read_text(real.parent_path() / "removable");
    }
    // A flag that could not be read in either place counts as not removable.
    return flag && trim_ascii(*flag) == "1";
}

void ProcfsSource::refresh_disks() {
    auto io = parse_diskstats(read_text(roots_.proc / "diskstats").value_or(""));
    std::unordered_map<std::string, std::string> labels;
    // Each label is a link named after it to its device; nothing else counts.
    if (auto listing = palvo_core::folder::list(roots_.labels, palvo_core::folder::Follow::Links,
                                                palvo_core::folder::MountPoints::Shown)) {
        for (const palvo_core::folder::Entry& entry : listing->entries) {
            if (entry.type != palvo_core::folder::EntryType::Link) continue;
            std::error_code link_ec;
            fs::path target = fs::read_symlink(roots_.labels / entry.name, link_ec);
            // Keyed by the last part of the link's target, so "../../sdb1" is found under "sdb1",
            // the form kernel_name() returns. If two links lead to one device, emplace keeps the
            // first label.
            if (!link_ec) labels.emplace(target.filename().string(), decode_label(entry.name));
        }
    }
    reading_.disks.clear();
    std::unordered_set<std::string> seen;
    for (const Mount& m : parse_mounts(read_text(roots_.proc / "self/mounts").value_or(""))) {
        // File systems without a device node, such as proc and tmpfs, drop out here.
        if (!m.device.starts_with("/dev/")) continue;
        std::string kernel = kernel_name(m.device);
        auto counters = io.find(kernel);
        // A device mounted twice (bind mounts) would count its traffic twice.
        if (counters == io.end() || !seen.insert(kernel).second) continue;
        DiskCounters d;
        d.name = kernel;
        if (auto label = labels.find(kernel); label != labels.end()) d.volume_name = label->second;
        d.removable = sysfs_removable(kernel);
        // No separate fact is read for this: internal is simply the opposite of removable.
        d.internal = !d.removable;
        d.read_bytes = counters->second.read_bytes;
        d.written_bytes = counters->second.written_bytes;
        reading_.disks.push_back(std::move(d));
    }
}

}  // namespace palvo_stats::procfs
