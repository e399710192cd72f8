// The core's table of codes with their English, and the English of a message.
#include "core/message.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace palvo_core::message {

// Made at build time from core/messages.json, the one table of every code with
// its English and Chinese; to add a message, add its line there.
const std::vector<Form>& forms() {
    static const std::vector<Form> table = {
#include "message_forms.inc"
    };
    return table;
}

namespace {

const Form* form_of(std::string_view code) {
    for (const Form& form : forms()) {
        if (form.code == code) return &form;
    }
    return nullptr;
}

std::size_t index_of(std::string_view digits) {
    std::size_t n = 0;
    for (const char c : digits) n = n * 10 + static_cast<std::size_t>(c - '0');
    return n;
}

// One placeholder's text: "N", "N|one|other", "@N", "N:size" or "N:place".
std::string placeholder(std::string_view inside, const std::vector<std::string>& args) {
    const bool nested = inside.starts_with('@');
    if (nested) inside.remove_prefix(1);
    const std::size_t bar = inside.find('|');
    const std::size_t colon = inside.find(':');
    const std::size_t n = index_of(inside.substr(0, std::min(bar, colon)));
    if (n >= args.size()) return {};
    if (nested) {
        return english(
            Message{args[n], {args.begin() + static_cast<std::ptrdiff_t>(n) + 1, args.end()}});
    }
    // The page writes a count of bytes in its own units; the logs keep the count.
    if (colon != std::string_view::npos && inside.substr(colon + 1) == "size") {
        return args[n] + " bytes";
    }
    if (bar == std::string_view::npos) return args[n];
    const std::string_view words = inside.substr(bar + 1);
    const std::size_t second = words.find('|');
    return std::string(args[n] == "1" ? words.substr(0, second) : words.substr(second + 1));
}

}  // namespace

std::string english(const Message& message) {
    const Form* form = form_of(message.code);
    if (form == nullptr) {
        std::string text = message.code;
        for (const auto& arg : message.args) text += " " + arg;
        return text;
    }
    std::string out;
    // A part in "[ ]" is one the window leaves out (the program's own words,
    // shown under its sentence); the logs keep it, without the brackets.
    const auto literal = [&out](std::string_view text) {
        for (const char c : text) {
            if (c != '[' && c != ']') out += c;
        }
    };
    std::string_view rest = form->english;
    while (!rest.empty()) {
        const std::size_t open = rest.find('{');
        const std::size_t close = open == std::string_view::npos ? open : rest.find('}', open);
        if (close == std::string_view::npos) {
            literal(rest);
            break;
        }
        literal(rest.substr(0, open));
        out += placeholder(rest.substr(open + 1, close - open - 1), message.args);
        rest.remove_prefix(close + 1);
    }
    return out;
}

std::string english(const Messages& messages) {
    std::string out;
    for (const Message& message : messages) {
        if (!out.empty()) out += kSeparator;
        out += english(message);
    }
    return out;
}

std::string echoed(std::string_view text) {
    if (text.size() <= kEchoMax) return std::string(text);
    std::size_t end = kEchoMax - 3;  // room for the three bytes of "…"
    // Back to the first byte of a character: never before a continuation byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "\u2026";
}

void to_json(nlohmann::ordered_json& j, const Message& message) {
    j = nlohmann::ordered_json::object();
    j["code"] = message.code;
    j["args"] = message.args;
}

}  // namespace palvo_core::message
