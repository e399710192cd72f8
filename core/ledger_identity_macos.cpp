// Inode generations on macOS: the status record's st_gen, which the system
// shows only to the superuser (0 otherwise, read as none).
#include "core/ledger_identity.hpp"

namespace palvo_core::ledger {

std::optional<std::uint64_t> file_generation(const std::filesystem::path&, const struct stat& st) {
    if (st.st_gen == 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_gen);
}

}  // namespace palvo_core::ledger
