// The immutable flag through the file flags.
#include <sys/stat.h>
#include <unistd.h>

#include "testing/fixture.hpp"

namespace palvo_testing {

bool set_immutable(const path& p, bool on) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    const auto flags = on ? (st.st_flags | UF_IMMUTABLE) : (st.st_flags & ~UF_IMMUTABLE);
    return ::lchflags(p.c_str(), flags) == 0;
}

}  // namespace palvo_testing
