// Messages and number checks for typed argument reading.
#include "webview/args.hpp"

#include <cmath>

namespace webview::args {

// Reads a JSON integer into a fixed range, or gives a message saying why it does not fit. A wrong
// kind of value goes through invalid_type, while an integer out of range becomes an "invalid
// value" message; both quote the value as describe prints it. The functions share no state, and
// failures come back as the error side of std::expected.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string:
            // dump adds the quotes and escapes; the replace handler puts a substitute character
            // for invalid UTF-8, where the default would throw.
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view name) {
    // True for signed and unsigned storage alike, so 5 passes and 5.0 is refused as a wrong type.
    if (!value.is_number_integer()) return std::unexpected(invalid_type(value, name));
    std::uint64_t n = 0;
    if (value.is_number_unsigned()) {
        n = value.get<std::uint64_t>();
    } else {
        const auto i = value.get<std::int64_t>();
        // Must come before the cast, which would turn -1 into 18446744073709551615.
        if (i < 0)
            return std::unexpected("invalid value: " + describe(value) + ", expected " +
                                   std::string(name));
        n = static_cast<std::uint64_t>(i);
    }
    if (n > max)
        return std::unexpected("invalid value: " + describe(value) + ", expected " +
                               std::string(name));
    return n;
}

std::expected<std::int64_t, std::string> read_signed(const Json& value, std::string_view name) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; one more is refused, as the cast below would make it
        // negative.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected("invalid value: " + describe(value) + ", expected " +
                                   std::string(name));
        }
        return static_cast<std::int64_t>(n);
    }
    return std::unexpected(invalid_type(value, name));
}

}  // namespace webview::args
