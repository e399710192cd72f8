// Typed reading of one JSON value, as commands read their named arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webview {

using Json = nlohmann::ordered_json;

namespace args {

// How a value appears in a message: "string \"x\"", "integer `5`", "null", ...
[[nodiscard]] std::string describe(const Json& value);
// "invalid type: {describe(value)}, expected {expected}".
[[nodiscard]] std::string invalid_type(const Json& value, std::string_view expected);
// Reads an integer that fits [min, max]; `name` is the type named in messages ("u64", "u32",
// "i64").
[[nodiscard]] std::expected<std::uint64_t, std::string> read_unsigned(const Json& value,
                                                                      std::uint64_t max,
                                                                      std::string_view name);
[[nodiscard]] std::expected<std::int64_t, std::string> read_signed(const Json& value,
                                                                   std::string_view name);

}  // namespace args

// Reads a T from a JSON value, or gives the reason it does not fit. Specialise
// it for a record of your own to read it with Invocation::arg.
template <class T>
struct ArgReader;

template <>
struct ArgReader<Json> {
    static std::expected<Json, std::string> read(const Json& v) { return v; }
};

template <>
struct ArgReader<std::string> {
    static std::expected<std::string, std::string> read(const Json& v) {
        if (!v.is_string()) return std::unexpected(args::invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct ArgReader<bool> {
    static std::expected<bool, std::string> read(const Json& v) {
        if (!v.is_boolean()) return std::unexpected(args::invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct ArgReader<std::uint64_t> {
    static std::expected<std::uint64_t, std::string> read(const Json& v) {
        return args::read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    }
};

template <>
struct ArgReader<std::uint32_t> {
    static std::expected<std::uint32_t, std::string> read(const Json& v) {
        auto n = args::read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!n) return std::unexpected(std::move(n.error()));
        return static_cast<std::uint32_t>(*n);
    }
};

template <>
struct ArgReader<std::int64_t> {
    static std::expected<std::int64_t, std::string> read(const Json& v) {
        return args::read_signed(v, "i64");
    }
};

template <>
struct ArgReader<double> {
    static std::expected<double, std::string> read(const Json& v) {
        if (!v.is_number()) return std::unexpected(args::invalid_type(v, "f64"));
        return v.get<double>();
    }
};

template <class T>
struct ArgReader<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(args::invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto one = ArgReader<T>::read(item);
            if (!one) return std::unexpected(std::move(one.error()));
            out.push_back(std::move(*one));
        }
        return out;
    }
};

// Null reads as absent; a missing key is handled by Invocation::arg.
template <class T>
struct ArgReader<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto one = ArgReader<T>::read(v);
        if (!one) return std::unexpected(std::move(one.error()));
        return std::optional<T>(std::move(*one));
    }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace webview
