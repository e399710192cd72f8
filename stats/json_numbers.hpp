// Number forms of the monitor's JSON: 32-bit floats written in their shortest
// form, non-finite numbers and absent values written as null.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace palvo_stats::json_numbers {

// The float as the shortest decimal that reads back as the same float
// (0.1f is 0.1, not 0.10000000149011612); null when NaN or infinite.
[[nodiscard]] nlohmann::ordered_json f32(float value);

// A 64-bit float; null when NaN or infinite.
[[nodiscard]] nlohmann::ordered_json f64(double value);

template <class T>
[[nodiscard]] nlohmann::ordered_json optional_number(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace palvo_stats::json_numbers
