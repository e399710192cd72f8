// Typed reading of the commands' arguments: a command's record of arguments
// read key by key (`read_fields`), and the types beyond the framework's own:
// unsigned sizes, the delete mode, a settings patch and a process row.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One argument of a command: its key and the member of the command's
// record of arguments it is read into.
template <class Args, class T>
struct Field {
    std::string_view key;
    T Args::*member;
};

template <class Args, class T>
constexpr Field<Args, T> field(std::string_view key, T Args::*member) {
    return {key, member};
}

// Reads the fields in order, each as its member's type; the first that fails
// gives the framework's argument error and nothing after it is read.
template <class Args, class... T>
std::expected<Args, std::string> read_fields(const webview::Invocation& call,
                                             Field<Args, T>... fields) {
    Args args{};
    std::string error;
    const bool read = ([&] {
        auto value = call.arg<T>(fields.key);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        args.*(fields.member) = std::move(*value);
        return true;
    }() && ...);
    if (!read) return std::unexpected(std::move(error));
    return args;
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
