// This machine's system source on macOS: processor ticks and memory from the
// Mach host, processes from libproc, interfaces from getifaddrs, disks from
// the I/O registry, the rest from sysctl.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOBSD.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/storage/IOBlockStorageDriver.h>
#include <IOKit/storage/IOMedia.h>
#include <IOKit/storage/IOStorageDeviceCharacteristics.h>
#include <IOKit/storage/IOStorageProtocolCharacteristics.h>
#include <ifaddrs.h>
#include <libproc.h>
#include <mach/mach.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/sysctl.h>
#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sysctl.hpp"
#include "stats/source_common.hpp"
#include "stats/system_source.hpp"
#include "stats/text.hpp"

namespace palvo_stats {

namespace {

using palvo_platform::sysctl::read_u64;

// A text setting ("machdep.cpu.brand_string"); empty when unknown.
std::string sysctl_text(const char* name) {
    std::size_t size = 0;
    if (::sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0) return {};
    std::string value(size, '\0');
    if (::sysctlbyname(name, value.data(), &size, nullptr, 0) != 0) return {};
    value.resize(::strnlen(value.data(), std::min(size, value.size())));
    return value;
}

// Per-processor ticks in the host's order; busy is user, system and nice time.
// Each counter is 32 bits wide: a wrap reads as counters going back, which
// measures as 0 for that one interval.
std::vector<CpuTimes> read_processor_ticks(host_t host) {
    std::vector<CpuTimes> out;
    natural_t count = 0;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t info_count = 0;
    if (::host_processor_info(host, PROCESSOR_CPU_LOAD_INFO, &count, &info, &info_count) !=
        KERN_SUCCESS)
        return out;
    const auto* loads = reinterpret_cast<const processor_cpu_load_info*>(info);
    for (natural_t i = 0; i < count; ++i) {
        const auto& ticks = loads[i].cpu_ticks;
        CpuTimes t;
        t.id = i;
        t.busy =
            std::uint64_t{ticks[CPU_STATE_USER]} + ticks[CPU_STATE_SYSTEM] + ticks[CPU_STATE_NICE];
        t.total = t.busy + ticks[CPU_STATE_IDLE];
        out.push_back(t);
    }
    // The array was allocated in our address space for us.
    ::vm_deallocate(::mach_task_self(), reinterpret_cast<vm_address_t>(info),
                    static_cast<vm_size_t>(info_count) * sizeof(integer_t));
    return out;
}

// Used memory is what cannot be reclaimed at once: application memory
// (anonymous pages that are not purgeable), wired memory and the pages the
// compressor occupies. File cache and purgeable pages count as available.
MemoryFigures read_memory(host_t host) {
    std::uint64_t total = read_u64("hw.memsize").value_or(0);
    std::uint64_t used = 0;
    vm_size_t page = 0;
    vm_statistics64_data_t vm{};
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    if (::host_page_size(host, &page) == KERN_SUCCESS &&
        ::host_statistics64(host, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count) ==
            KERN_SUCCESS) {
        std::uint64_t internal = vm.internal_page_count;
        std::uint64_t purgeable = vm.purgeable_count;
        std::uint64_t pages = (internal > purgeable ? internal - purgeable : 0) +
                              std::uint64_t{vm.wire_count} + vm.compressor_page_count;
        used = text::saturating_mul(pages, page);
    }
    xsw_usage swap{};
    std::size_t size = sizeof swap;
    if (::sysctlbyname("vm.swapusage", &swap, &size, nullptr, 0) != 0) swap = {};
    return memory_figures(total, total > used ? total - used : 0, swap.xsu_total, swap.xsu_avail);
}

LoadAverage read_load() {
    double avg[3] = {};
    if (::getloadavg(avg, 3) != 3) return {};
    return {avg[0], avg[1], avg[2]};
}

// One entry per interface: its link-level address carries the counters.
// They are 32 bits wide and go back on a wrap like on a reset.
std::vector<NetworkCounters> read_networks() {
    std::vector<NetworkCounters> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr || a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_LINK ||
            a->ifa_data == nullptr)
            continue;
        const auto* data = static_cast<const struct if_data*>(a->ifa_data);
        out.push_back({a->ifa_name, data->ifi_ibytes, data->ifi_obytes});
    }
    ::freeifaddrs(list);
    return out;
}

std::uint64_t read_uptime() {
    timeval boot{};
    std::size_t size = sizeof boot;
    if (::sysctlbyname("kern.boottime", &boot, &size, nullptr, 0) != 0 || boot.tv_sec <= 0)
        return 0;
    std::time_t now = std::time(nullptr);
    return now > boot.tv_sec ? static_cast<std::uint64_t>(now - boot.tv_sec) : 0;
}

// Registry objects and CoreFoundation values released when they go out of scope.
class IoObject {
  public:
    explicit IoObject(io_object_t object) : object_(object) {}
    ~IoObject() {
        if (object_ != IO_OBJECT_NULL) ::IOObjectRelease(object_);
    }
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;
    [[nodiscard]] io_object_t get() const { return object_; }

  private:
    io_object_t object_;
};

using CfValue = std::unique_ptr<const void, void (*)(CFTypeRef)>;

CfValue owned(CFTypeRef value) { return CfValue(value, &::CFRelease); }

CfValue property(io_registry_entry_t entry, CFStringRef key) {
    return owned(::IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0));
}

bool is_dictionary(CFTypeRef value) {
    return value != nullptr && ::CFGetTypeID(value) == ::CFDictionaryGetTypeID();
}

bool is_string(CFTypeRef value) {
    return value != nullptr && ::CFGetTypeID(value) == ::CFStringGetTypeID();
}

// A non-negative number of a dictionary; 0 when missing or of another type.
std::uint64_t number_in(CFTypeRef dictionary, CFStringRef key) {
    if (!is_dictionary(dictionary)) return 0;
    CFTypeRef value = ::CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), key);
    std::int64_t n = 0;
    if (value == nullptr || ::CFGetTypeID(value) != ::CFNumberGetTypeID() ||
        !::CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &n) || n < 0)
        return 0;
    return static_cast<std::uint64_t>(n);
}

bool flag(io_registry_entry_t entry, CFStringRef key) {
    CfValue value = property(entry, key);
    return value && ::CFGetTypeID(value.get()) == ::CFBooleanGetTypeID() &&
           ::CFBooleanGetValue(static_cast<CFBooleanRef>(value.get()));
}

std::string utf8(CFTypeRef value) {
    if (!is_string(value)) return {};
    auto string = static_cast<CFStringRef>(value);
    CFIndex capacity =
        ::CFStringGetMaximumSizeForEncoding(::CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(capacity), '\0');
    if (!::CFStringGetCString(string, out.data(), capacity, kCFStringEncodingUTF8)) return {};
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Whether the device below the driver sits on an internal bus, as its
// protocol characteristics (found on the driver or the first ancestor that
// has them) say; false when they do not say.
bool on_internal_bus(io_registry_entry_t driver) {
    CfValue characteristics = owned(::IORegistryEntrySearchCFProperty(
        driver, kIOServicePlane, CFSTR(kIOPropertyProtocolCharacteristicsKey), kCFAllocatorDefault,
        kIORegistryIterateRecursively | kIORegistryIterateParents));
    if (!is_dictionary(characteristics.get())) return false;
    CFTypeRef location = ::CFDictionaryGetValue(static_cast<CFDictionaryRef>(characteristics.get()),
                                                CFSTR(kIOPropertyPhysicalInterconnectLocationKey));
    return is_string(location) &&
           ::CFStringCompare(static_cast<CFStringRef>(location), CFSTR(kIOPropertyInternalKey),
                             0) == kCFCompareEqualTo;
}

// Every block storage driver with a medium in it, named by the whole
// medium's BSD name ("disk0"), with the driver's cumulative byte counters.
// A driver without a medium (an empty card reader) is no disk.
std::vector<DiskCounters> read_disks() {
    std::vector<DiskCounters> out;
    io_iterator_t found = IO_OBJECT_NULL;
    // The matching dictionary is consumed by the call; MACH_PORT_NULL stands
    // for the default main port.
    if (::IOServiceGetMatchingServices(MACH_PORT_NULL,
                                       ::IOServiceMatching(kIOBlockStorageDriverClass),
                                       &found) != KERN_SUCCESS)
        return out;
    IoObject iterator(found);
    while (io_object_t next = ::IOIteratorNext(iterator.get())) {
        IoObject driver(next);
        io_registry_entry_t child = IO_OBJECT_NULL;
        if (::IORegistryEntryGetChildEntry(driver.get(), kIOServicePlane, &child) != KERN_SUCCESS)
            continue;
        IoObject media(child);
        if (!::IOObjectConformsTo(media.get(), kIOMediaClass)) continue;
        DiskCounters d;
        d.name = utf8(property(media.get(), CFSTR(kIOBSDNameKey)).get());
        if (d.name.empty()) continue;
        io_name_t media_name = {};
        if (::IORegistryEntryGetName(media.get(), media_name) == KERN_SUCCESS)
            d.volume_name = std::string(media_name, ::strnlen(media_name, sizeof media_name));
        d.removable = flag(media.get(), CFSTR(kIOMediaRemovableKey));
        d.ejectable = flag(media.get(), CFSTR(kIOMediaEjectableKey));
        d.internal = on_internal_bus(driver.get());
        CfValue statistics = property(driver.get(), CFSTR(kIOBlockStorageDriverStatisticsKey));
        d.read_bytes =
            number_in(statistics.get(), CFSTR(kIOBlockStorageDriverStatisticsBytesReadKey));
        d.written_bytes =
            number_in(statistics.get(), CFSTR(kIOBlockStorageDriverStatisticsBytesWrittenKey));
        out.push_back(std::move(d));
    }
    return out;
}

constexpr int kBsdInfoSize = static_cast<int>(sizeof(proc_bsdinfo));
constexpr int kTaskInfoSize = static_cast<int>(sizeof(proc_taskinfo));

// Every process id, ascending.
std::vector<std::uint32_t> all_pids() {
    int count = ::proc_listallpids(nullptr, 0);
    if (count <= 0) return {};
    // Room for processes started between the two calls.
    std::vector<pid_t> ids(static_cast<std::size_t>(count) + 64);
    count = ::proc_listallpids(ids.data(), static_cast<int>(ids.size() * sizeof(pid_t)));
    if (count <= 0) return {};
    ids.resize(std::min(static_cast<std::size_t>(count), ids.size()));
    std::vector<std::uint32_t> out;
    out.reserve(ids.size());
    for (pid_t id : ids) {
        if (id >= 0) out.push_back(static_cast<std::uint32_t>(id));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Processor use comes from host tick deltas; process use from the deltas of
// each process's task time (user + system) against the wall time between
// full refreshes.
class MachSource final : public SystemSource {
  public:
    MachSource() : host_(::mach_host_self()) {
        // Task times count in the hardware timer's ticks: nanoseconds on
        // Intel, 24 MHz ticks on Apple silicon. The timer's own rate holds
        // under translation too, where the timebase claims nanoseconds.
        if (auto hz = read_u64("hw.tbfrequency"); hz && *hz > 0)
            ns_per_tick_ = 1e9 / static_cast<double>(*hz);
        brand_ = sysctl_text("machdep.cpu.brand_string");
        frequency_mhz_ = read_u64("hw.cpufrequency").value_or(0) / 1'000'000;
        refresh();
    }
    ~MachSource() override { ::mach_port_deallocate(::mach_task_self(), host_); }
    MachSource(const MachSource&) = delete;
    MachSource& operator=(const MachSource&) = delete;

    void refresh() override {
        auto now = std::chrono::steady_clock::now();
        elapsed_ticks_ =
            last_refresh_ ? std::chrono::duration<double, std::nano>(now - *last_refresh_).count() /
                                ns_per_tick_
                          : 0.0;
        last_refresh_ = now;
        refresh_cpu();
        reading_.load = read_load();
        reading_.memory = read_memory(host_);
        refresh_processes();
        reading_.networks = read_networks();
        reading_.disks = read_disks();
        reading_.uptime_secs = read_uptime();
    }

    [[nodiscard]] const Reading& reading() const override { return reading_; }

    [[nodiscard]] std::optional<ProcessEntry> refresh_process(std::uint32_t pid) override {
        std::unordered_map<std::uint32_t, ProcessMark> mark;
        auto fresh = put_process(reading_.processes, pid, read_process(pid, mark));
        if (fresh && mark.contains(pid)) {
            marks_[pid] = mark[pid];
        } else {
            marks_.erase(pid);
        }
        return fresh;
    }

  private:
    void refresh_cpu() {
        std::vector<CpuTimes> now = read_processor_ticks(host_);
        reading_.cpus.clear();
        double sum = 0;
        for (const CpuTimes& core : now) {
            CpuCore c;
            auto before = std::find_if(last_ticks_.begin(), last_ticks_.end(),
                                       [&](const CpuTimes& t) { return t.id == core.id; });
            if (before != last_ticks_.end()) c.usage = usage_percent(*before, core);
            c.brand = brand_;
            c.frequency_mhz = frequency_mhz_;
            sum += c.usage;
            reading_.cpus.push_back(std::move(c));
        }
        reading_.global_usage =
            reading_.cpus.empty()
                ? 0.0f
                : static_cast<float>(sum / static_cast<double>(reading_.cpus.size()));
        last_ticks_ = std::move(now);
    }

    // None when no process has that id (or it vanished while being read). A
    // process whose task cannot be read (another user's, without privileges)
    // is listed with no use and no memory.
    [[nodiscard]] std::optional<ProcessEntry> read_process(
        std::uint32_t pid, std::unordered_map<std::uint32_t, ProcessMark>& marks) const {
        if (pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
        int id = static_cast<int>(pid);
        proc_bsdinfo bsd{};
        if (::proc_pidinfo(id, PROC_PIDTBSDINFO, 0, &bsd, kBsdInfoSize) != kBsdInfoSize)
            return std::nullopt;
        ProcessEntry e;
        e.pid = pid;
        e.parent = bsd.pbi_ppid;
        e.start = bsd.pbi_start_tvsec * 1'000'000 + bsd.pbi_start_tvusec;
        char name[256] = {};
        int length = ::proc_name(id, name, static_cast<std::uint32_t>(sizeof name));
        if (length > 0) e.name.assign(name, ::strnlen(name, sizeof name));
        proc_taskinfo task{};
        if (::proc_pidinfo(id, PROC_PIDTASKINFO, 0, &task, kTaskInfoSize) != kTaskInfoSize)
            return e;
        e.memory = task.pti_resident_size;
        // A process seen for the first time, or a new process under a reused
        // id, has no earlier mark to measure against: it shows 0 until the
        // next refresh.
        ProcessMark now{task.pti_total_user + task.pti_total_system, e.start};
        auto before = marks_.find(pid);
        e.cpu = process_percent(before == marks_.end() ? nullptr : &before->second, now,
                                elapsed_ticks_);
        marks[pid] = now;
        return e;
    }

    void refresh_processes() {
        std::unordered_map<std::uint32_t, ProcessMark> marks;
        reading_.processes.clear();
        std::vector<std::uint32_t> pids = all_pids();
        reading_.processes.reserve(pids.size());
        for (std::uint32_t pid : pids) {
            if (auto e = read_process(pid, marks)) reading_.processes.push_back(std::move(*e));
        }
        marks_ = std::move(marks);
    }

    host_t host_;
    Reading reading_;
    std::string brand_;
    std::uint64_t frequency_mhz_ = 0;
    std::vector<CpuTimes> last_ticks_;
    double ns_per_tick_ = 1.0;
    std::optional<std::chrono::steady_clock::time_point> last_refresh_;
    double elapsed_ticks_ = 0;  // timer ticks between the last two full refreshes
    std::unordered_map<std::uint32_t, ProcessMark> marks_;
};

}  // namespace

std::unique_ptr<SystemSource> make_system_source() { return std::make_unique<MachSource>(); }

}  // namespace palvo_stats
