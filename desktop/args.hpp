// Typed reading of the commands' arguments: the whole of them (`read_args`),
// a command's record of arguments read key by key (`read_fields`), every
// refusal said as "invalid-args", and
// the types beyond the framework's own:
// unsigned sizes, the delete mode, a settings patch and a process row.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message.hpp"
#include "core/model.hpp"
#include "desktop/views.hpp"
#include "stats/snapshot.hpp"
#include "webview/app.hpp"
#include "webview/args.hpp"

namespace palvo_desktop_lib::app {

// A count or an index: a whole, non-negative JSON number that fits the
// machine's size type; named "usize" in the reader's messages.
struct Usize {
    std::uint64_t value = 0;
};

// The plain numbers of a list of sizes.
[[nodiscard]] inline std::vector<std::uint64_t> values_of(const std::vector<Usize>& sizes) {
    std::vector<std::uint64_t> values;
    values.reserve(sizes.size());
    for (const Usize& size : sizes) values.push_back(size.value);
    return values;
}

namespace detail {

[[nodiscard]] inline bool holds_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}
[[nodiscard]] inline bool holds_nul(const std::optional<std::string>& text) {
    return text && holds_nul(*text);
}
[[nodiscard]] inline bool holds_nul(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        if (holds_nul(text)) return true;
    }
    return false;
}

// The reader's words in the framework's error for `key`: its text after the
// framework's own "invalid args `{key}` for command `{command}`: ".
[[nodiscard]] inline std::string_view reason_of(const webview::Invocation& call,
                                                std::string_view key,
                                                std::string_view framework_text) {
    const std::string lead =
        "invalid args `" + std::string(key) + "` for command `" + call.command() + "`: ";
    if (framework_text.starts_with(lead)) framework_text.remove_prefix(lead.size());
    return framework_text;
}

// The refusal of the argument `key`. The reader's words may quote what the
// page sent (a text of any length): they are cut as an echoed value is.
[[nodiscard]] inline palvo_core::Message invalid_args(const webview::Invocation& call,
                                                      std::string_view key,
                                                      std::string_view reason) {
    return palvo_core::message::make("invalid-args", key, call.command(),
                                     palvo_core::message::echoed(reason));
}

inline constexpr std::string_view kNulInPath =
    "invalid value: a string holding a NUL byte, expected a path";

}  // namespace detail

// What an argument holds. A path is read by the system only up to its first
// NUL byte, so a path holding one would make a command look at, show or walk
// another path than the one sent: it is refused as the argument's error.
enum class Holds : std::uint8_t { Value, Path };

// One argument of a command: its key, the member of the command's record of
// arguments it is read into, and what it holds.
template <class Args, class T>
struct Field {
    std::string_view key;
    T Args::*member;
    Holds holds = Holds::Value;
};

template <class Args, class T>
constexpr Field<Args, T> field(std::string_view key, T Args::*member) {
    return {key, member, Holds::Value};
}

// A path argument: text, optional text or a list of texts.
template <class Args, class T>
requires requires(const T& value) { detail::holds_nul(value); }
constexpr Field<Args, T> path_field(std::string_view key, T Args::*member) {
    return {key, member, Holds::Path};
}

// A command's arguments as read, or why they were refused: "invalid-args"
// with the argument's key, the command's name and the reader's words, whose
// English is the framework's argument error ("invalid args `{key}` for
// command `{command}`: {reason}").
template <class Args>
using ArgsRead = std::expected<Args, palvo_core::Message>;

// Reads the fields in order, each as its member's type, a path refused when
// it holds a NUL byte; the first that fails gives "invalid-args" for its key
// and nothing after it is read. Every command's arguments are read here.
template <class Args, class... T>
ArgsRead<Args> read_fields(const webview::Invocation& call, Field<Args, T>... fields) {
    Args args{};
    std::optional<palvo_core::Message> refused;
    const bool read = ([&] {
        auto value = call.arg<T>(fields.key);
        if (!value) {
            refused = detail::invalid_args(call, fields.key,
                                           detail::reason_of(call, fields.key, value.error()));
            return false;
        }
        if constexpr (requires { detail::holds_nul(*value); }) {
            if (fields.holds == Holds::Path && detail::holds_nul(*value)) {
                refused = detail::invalid_args(call, fields.key, detail::kNulInPath);
                return false;
            }
        }
        args.*(fields.member) = std::move(*value);
        return true;
    }() && ...);
    if (!read) return std::unexpected(std::move(*refused));
    return args;
}

// A command's arguments, read by its record's `read`, once they are an
// object: arguments the page left out or sent as null arrive as an empty one;
// any other value (a list, a text, a number) is refused as a whole, as
// "invalid-args" for the key "args", before any of them is read. The
// dispatcher reads every command's arguments here.
template <class Args>
ArgsRead<Args> read_args(const webview::Invocation& call) {
    if (!call.args().is_object())
        return std::unexpected(
            detail::invalid_args(call, "args", webview::args::invalid_type(call.args(), "a map")));
    return Args::read(call);
}

}  // namespace palvo_desktop_lib::app

namespace webview {

template <>
struct ArgReader<palvo_desktop_lib::app::Usize> {
    static std::expected<palvo_desktop_lib::app::Usize, std::string> read(const Json& v) {
        auto n = args::read_unsigned(v, std::numeric_limits<std::size_t>::max(), "usize");
        if (!n) return std::unexpected(std::move(n.error()));
        return palvo_desktop_lib::app::Usize{*n};
    }
};

template <>
struct ArgReader<palvo_core::DeleteMode> {
    static std::expected<palvo_core::DeleteMode, std::string> read(const Json& v) {
        return palvo_core::model::read_delete_mode(v);
    }
};

template <>
struct ArgReader<palvo_desktop_lib::app::SettingsPatch> {
    static std::expected<palvo_desktop_lib::app::SettingsPatch, std::string> read(const Json& v) {
        return palvo_desktop_lib::app::SettingsPatch::read(v);
    }
};

template <>
struct ArgReader<palvo_stats::ProcessSample> {
    static std::expected<palvo_stats::ProcessSample, std::string> read(const Json& v) {
        return palvo_stats::read_process_sample(v);
    }
};

}  // namespace webview
