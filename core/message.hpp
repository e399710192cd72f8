// What the program tells people, as records: a stable code and the values put
// into it (counts as written, names, paths, a program's own words), made where
// the fact is found. The window says each code in its language; the English
// that logs and history files keep is rendered here, from the one table of
// codes in message.cpp.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace palvo_core::message {

struct Message {
    std::string code;
    std::vector<std::string> args;

    friend bool operator==(const Message&, const Message&) = default;
};

// A note that says several things: its parts in order.
using Messages = std::vector<Message>;

// Joins the English of the parts of a note that says several things.
inline constexpr std::string_view kSeparator = " · ";

// One code with its English template. In a template "{N}" is value N,
// "{N|one|other}" the word "one" when value N is "1" and "other" otherwise,
// "{@N}" the message whose code is value N and whose values follow it,
// "{N:size}" value N, a count of bytes, followed by " bytes", and
// "{N:place}" value N as it is. A part in "[ ]" (the program's own words, which
// the window shows under the sentence) is kept, without the brackets.
struct Form {
    std::string_view code;
    std::string_view english;
};

// Every code the program sends, with its English; each code once, in the
// order of core/messages.json.
[[nodiscard]] const std::vector<Form>& forms();

// The English of a message; a code outside the table gives the code followed
// by its values, a missing value nothing.
[[nodiscard]] std::string english(const Message& message);
// The English of each part, joined by kSeparator; empty for none.
[[nodiscard]] std::string english(const Messages& messages);

// A message of `code` with the values given.
template <class... Args>
[[nodiscard]] Message make(std::string_view code, Args&&... args) {
    return Message{std::string(code), {std::string(std::forward<Args>(args))...}};
}

// The longest value, in bytes, a message echoes of what a request sent.
inline constexpr std::size_t kEchoMax = 240;

// A value echoed from a request (a path the page sent, an id): as it is when
// it fits kEchoMax, else its start cut before a character that would not fit
// whole, followed by "…", so that a message never carries a huge value back.
[[nodiscard]] std::string echoed(std::string_view text);

// {"code": ..., "args": [...]}.
void to_json(nlohmann::ordered_json& j, const Message& message);

}  // namespace palvo_core::message

namespace palvo_core {
using message::Message;
using message::Messages;
}  // namespace palvo_core
