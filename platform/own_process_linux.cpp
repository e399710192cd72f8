// This program's own ids on Linux: the process and its tasks in /proc/self/task.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/own_process.hpp"

namespace palvo_platform::process {

bool is_own_process(std::uint32_t id) {
    if (static_cast<std::int64_t>(id) == static_cast<std::int64_t>(::getpid())) return true;
    struct stat st {};
    const std::string task = "/proc/self/task/" + std::to_string(id);
    return ::lstat(task.c_str(), &st) == 0;
}

}  // namespace palvo_platform::process
