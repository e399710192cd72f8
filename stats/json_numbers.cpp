// Writing floats into the monitor's JSON.
#include "stats/json_numbers.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace palvo_stats::json_numbers {

nlohmann::ordered_json f32(float value) {
    if (!std::isfinite(value)) return nullptr;
    char buffer[64];
    // Given a float, to_chars writes the shortest text that identifies that float; reading this
    // text back as a double keeps later output equally short. The plain widening remains if
    // formatting fails.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = static_cast<double>(value);
    if (written.ec == std::errc{}) std::from_chars(buffer, written.ptr, widened);
    return widened;
}

nlohmann::ordered_json f64(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace palvo_stats::json_numbers
