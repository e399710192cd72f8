// Numeric system settings on Linux, for the few names the program asks,
// answered from the kernel's CPU topology files.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "platform/sysctl.hpp"

namespace palvo_platform::sysctl {

namespace {

std::optional<long> read_number(const std::filesystem::path& file) {
    std::ifstream in(file);
    long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// Distinct (package, core) pairs among the CPUs the kernel lists.
std::optional<std::uint64_t> physical_cores() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/sys/devices/system/cpu", ec);
    if (ec) return std::nullopt;
    std::set<std::pair<long, long>> cores;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("cpu") || name.size() == 3 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos) {
            continue;
        }
        auto package = read_number(entry.path() / "topology/physical_package_id");
        auto core = read_number(entry.path() / "topology/core_id");
        if (package && core) cores.emplace(*package, *core);
    }
    if (cores.empty()) return std::nullopt;
    return cores.size();
}

}  // namespace

std::optional<std::uint64_t> read_u64(std::string_view name) {
    if (name == "hw.physicalcpu") return physical_cores();
    return std::nullopt;
}

}  // namespace palvo_platform::sysctl
