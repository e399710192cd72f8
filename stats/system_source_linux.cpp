// This machine's system source: /proc and /sys.
#include "stats/procfs_source_linux.hpp"
#include "stats/system_source.hpp"

namespace palvo_stats {

std::unique_ptr<SystemSource> make_system_source() {
    return std::make_unique<procfs::ProcfsSource>();
}

}  // namespace palvo_stats
