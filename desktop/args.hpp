// Typed reading of the commands' arguments beyond the framework's own types:
// unsigned sizes, the delete mode, a settings patch and a process row.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>

#include "core/model.hpp"
#include "desktop/views.hpp"
#include "stats/snapshot.hpp"
#include "webview/args.hpp"

namespace palvo_desktop_lib::app {

// A count or an index: a whole, non-negative JSON number that fits the
// machine's size type; named "usize" in the reader's messages.
struct Usize {
    std::uint64_t value = 0;
};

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
