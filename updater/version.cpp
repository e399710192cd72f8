// Version splitting and ordering in the manner of semantic versions, lenient
// about what releases actually carry ("v" prefixes, words, missing parts).
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/unicode.hpp"

namespace palvo_updater::version {

namespace {

// An optional "+", then ASCII digits only, fitting in 64 unsigned bits.
std::optional<std::uint64_t> number_of(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_at_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return pieces;
}

// The digits of a numeric identifier (an optional "+", then ASCII digits, of
// any length) without leading zeros; none when the text is not one.
std::optional<std::string_view> digits_of(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto first = text.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Whether the candidate identifier list is newer than the current one, both non-empty.
bool pre_release_newer(const std::vector<std::string>& candidate,
                       const std::vector<std::string>& current) {
    for (std::size_t i = 0;; ++i) {
        if (i >= candidate.size()) return false;
        if (i >= current.size()) return true;
        const std::string& a = candidate[i];
        const std::string& b = current[i];
        if (a == b) continue;
        // Numbers compare by value whatever their length: fewer digits is smaller.
        const auto na = digits_of(a);
        const auto nb = digits_of(b);
        if (na && nb) return na->size() != nb->size() ? na->size() > nb->size() : *na > *nb;
        if (na || nb) return !na;
        // std::string compares as unsigned bytes, a prefix below the longer text.
        return a > b;
    }
}

}  // namespace

SplitVersion split_version(std::string_view text) {
    text = palvo_core::unicode::trim(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    text = text.substr(0, text.find('+'));

    SplitVersion out;
    std::string_view core = text;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        const std::string_view pre = text.substr(dash + 1);
        if (!pre.empty()) {
            for (const auto piece : split_at_dots(pre)) out.pre_release.emplace_back(piece);
        }
    }
    for (const auto piece : split_at_dots(core))
        out.numbers.push_back(number_of(piece).value_or(0));
    return out;
}

bool is_newer(std::string_view candidate, std::string_view current) {
    const SplitVersion a = split_version(candidate);
    const SplitVersion b = split_version(current);
    const std::size_t length = std::max(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
        const std::uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y) return x > y;
    }
    if (a.pre_release.empty()) return !b.pre_release.empty();
    if (b.pre_release.empty()) return false;
    return pre_release_newer(a.pre_release, b.pre_release);
}

}  // namespace palvo_updater::version
