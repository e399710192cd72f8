// Parsing pmset's power summary and ioreg's battery registry entry.
#include "stats/battery.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "stats/json_numbers.hpp"
#include "stats/text.hpp"

namespace palvo_stats::battery {

namespace {

using palvo_core::unicode::trim;

// Gives one piece more than there are separators and keeps empty pieces, so the result has at
// least one element and callers may use the first unchecked. The pieces are views and must not
// outlive `text`.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        std::size_t at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

// Finds where the trimmed view starts inside `s` and cuts there, so trailing blanks stay. This
// needs trim to return a view into `s` and not a copy.
std::string_view trim_start(std::string_view s) {
    std::string_view t = trim(s);
    return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// Takes the first word of the piece: " 4:12 remaining" gives "4:12" and 4 * 60 + 12 = 252. "(no
// estimate)" has no colon in its first word and gives none.
std::optional<std::uint64_t> remaining_minutes(std::string_view piece) {
    std::string_view word = palvo_core::unicode::first_word(piece);
    std::size_t colon = word.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hours = text::parse_unsigned(word.substr(0, colon));
    auto minutes = text::parse_unsigned(word.substr(colon + 1));
    if (!hours || !minutes) return std::nullopt;
    std::uint64_t total = 0;
    // The builtins return true on overflow. An absurd hour count from the tool thus gives no
    // estimate instead of a wrapped number.
    if (__builtin_mul_overflow(*hours, 60, &total) ||
        __builtin_add_overflow(total, *minutes, &total)) {
        return std::nullopt;
    }
    return total;
}

std::optional<palvo_core::runner::Output> run_tool(palvo_core::runner::Runner& runner,
                                                   const std::filesystem::path& program,
                                                   std::vector<std::string> args,
                                                   std::chrono::milliseconds timeout) {
    palvo_core::runner::Command command;
    command.program = program.string();
    command.args = std::move(args);
    command.timeout = timeout;
    auto out = runner.run(command);
    // A tool that gave no result and one that reported failure look the same to the caller, and
    // any output of a failed run is dropped.
    if (!out || !out->success()) return std::nullopt;
    return std::move(*out);
}

}  // namespace

std::optional<Battery> from_pmset(std::string_view output) {
    // Owns the bytes that the lines and pieces below point into, so it has to live until the
    // function returns. The Battery itself keeps no view.
    std::string decoded = palvo_core::unicode::lossy_utf8(output);
    auto all = palvo_core::unicode::lines(decoded);

    auto source = std::find_if(all.begin(), all.end(), [](std::string_view l) {
        return trim_start(l).starts_with("Now drawing from");
    });
    if (source == all.end()) return std::nullopt;

    // Takes the first line with either mark and looks no further. If that line is a UPS with a
    // percentage, the check below gives none, even if a battery line follows.
    auto line = std::find_if(all.begin(), all.end(), [](std::string_view l) {
        return l.find("Battery-") != std::string_view::npos ||
               l.find('%') != std::string_view::npos;
    });
    if (line == all.end() || line->starts_with("Now drawing") ||
        line->find("Battery-") == std::string_view::npos) {
        return std::nullopt;
    }

    Battery b;
    b.on_ac = source->find("AC Power") != std::string_view::npos;

    std::string_view details = *line;
    // The details follow the last tab, after the battery's name and id. Without a tab the whole
    // line is used.
    if (std::size_t tab = details.rfind('\t'); tab != std::string_view::npos)
        details.remove_prefix(tab + 1);
    auto pieces = split(trim(details), ';');

    std::string_view level = trim(pieces[0]);
    level = trim(level.substr(0, level.find('%')));
    auto percent = text::parse_unsigned(level);
    // A level that is no number or does not fit in a byte becomes 0, so 300% gives 0 and not 255.
    b.percent = percent && *percent <= 255 ? static_cast<std::uint8_t>(*percent) : 0;

    std::string state =
        pieces.size() > 1 ? palvo_core::unicode::to_lower(trim(pieces[1])) : std::string();
    // "discharging" contains "charging", so it has to be ruled out before the battery counts as
    // charging.
    bool discharging = state.find("discharging") != std::string::npos;
    b.charging = state.find("charging") != std::string::npos && !discharging;

    // The tool prints one time whose meaning depends on the state. In any other state, such as
    // "charged" with 0:00, both estimates stay empty.
    if (auto minutes = remaining_minutes(pieces.size() > 2 ? pieces[2] : std::string_view())) {
        if (b.charging) {
            b.minutes_to_full = minutes;
        } else if (discharging) {
            b.minutes_to_empty = minutes;
        }
    }
    return b;
}

std::optional<std::uint64_t> find_number(std::string_view text, std::string_view key) {
    // With the quotes, a search for MaxCapacity cannot stop inside "AppleRawMaxCapacity". The
    // first match wins, so a nested entry of the same name further down is ignored.
    std::string quoted = "\"" + std::string(key) + "\"";
    std::size_t at = text.find(quoted);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t eq = text.find('=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = text.substr(eq + 1);
    value = trim_start(value.substr(0, value.find('=')));
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    return text::parse_unsigned(value.substr(0, digits));
}

// Each reading stands alone: a key that is missing or unreadable leaves its field as it was and
// does not stop the others.
void add_ioreg(Battery& battery, std::string_view output) {
    std::string decoded = palvo_core::unicode::lossy_utf8(output);
    auto design = find_number(decoded, "DesignCapacity");
    auto max = find_number(decoded, "MaxCapacity");
    // Health is the present maximum as a share of the design value: 4500 of 5000 gives 90. A
    // design value of 0 is skipped to avoid dividing by it.
    if (design && max && *design != 0) {
        double health =
            std::round(static_cast<double>(*max) / static_cast<double>(*design) * 100.0);
        // The clamp has to come before the cast, because converting a double that does not fit the
        // integer type is undefined behaviour.
        battery.health_percent = static_cast<std::uint8_t>(std::clamp(health, 0.0, 255.0));
    }
    if (auto cycles = find_number(decoded, "CycleCount")) {
        battery.cycle_count = static_cast<std::uint32_t>(*cycles & 0xFFFF'FFFFu);
    }
    if (auto temperature = find_number(decoded, "Temperature")) {
        // The reading is in hundredths of a degree: 3012 becomes 30.12.
        battery.temperature_c = static_cast<float>(*temperature) / 100.0f;
    }
}

// pmset decides whether there is a battery at all, so ioreg runs only after its output gave a
// record.
std::optional<Battery> Battery::current(palvo_core::runner::Runner& runner, const Tools& tools) {
    auto pmset = run_tool(runner, tools.pmset, {"-g", "batt"}, tools.timeout);
    if (!pmset) return std::nullopt;
    auto battery = from_pmset(pmset->out);
    if (!battery) return std::nullopt;
    if (auto ioreg = run_tool(runner, tools.ioreg, {"-rn", "AppleSmartBattery"}, tools.timeout)) {
        add_ioreg(*battery, ioreg->out);
    }
    return battery;
}

void to_json(nlohmann::ordered_json& j, const Battery& b) {
    // ordered_json writes keys in the order they are added, so the order of these assignments is
    // the order of the output.
    j = nlohmann::ordered_json::object();
    j["percent"] = b.percent;
    j["charging"] = b.charging;
    j["on_ac"] = b.on_ac;
    j["present"] = b.present;
    // Empty values are written as null and the key is kept, so readers see the same set of keys
    // every time.
    j["minutes_to_full"] = json_numbers::optional_number(b.minutes_to_full);
    j["minutes_to_empty"] = json_numbers::optional_number(b.minutes_to_empty);
    j["health_percent"] = json_numbers::optional_number(b.health_percent);
    j["cycle_count"] = json_numbers::optional_number(b.cycle_count);
    j["temperature_c"] =
        b.temperature_c ? json_numbers::f32(*b.temperature_c) : nlohmann::ordered_json();
}

}  // namespace palvo_stats::battery
