// Digit grouping of byte counts.
#include "core/bytes.hpp"

namespace palvo_core::bytes {

std::string format_thousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        size_t remaining = digits.size() - i;
        if (i > 0 && remaining % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace palvo_core::bytes
