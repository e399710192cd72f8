// The script bridge that every page of the application's own scheme gets
// before its own scripts run, and the shapes of its messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webview::bridge {

// The global object of the bridge in the page.
inline constexpr const char* kGlobal = "__WEBVIEW__";
// The name under which the page posts messages to the native side
// (window.webkit.messageHandlers.<name>).
inline constexpr const char* kHandler = "webview";
// The data attribute that marks window-drag regions.
inline constexpr const char* kDragAttribute = "data-drag-region";

// The bridge script for pages served from `scheme`. It installs itself only
// in the top frame and only while the page's protocol is `scheme`.
[[nodiscard]] std::string script(std::string_view scheme);

// The expression that hands one message text to the page's bridge.
[[nodiscard]] std::string receive_call(std::string_view message_text);
// The expression that hands several message texts to the page's bridge at
// once, in this order (one script for a burst of events).
[[nodiscard]] std::string receive_call(const std::vector<std::string>& message_texts);

// Where the page takes the bodies of large messages: a path of the
// application's own scheme, followed by the body's one-time token.
inline constexpr std::string_view kBulkPath = "/__webview__/bulk/";

// The notice that stands in for a large message whose body waits at `path`;
// `call_id` when the message is the answer to that call (the page rejects the
// call when it cannot take the body).
[[nodiscard]] std::string bulk_notice(std::string_view path, std::optional<std::uint64_t> call_id);

// A very large message's JSON text cut into parts that are JSON by
// themselves: `head` is the text with its largest array emptied, `parts` are
// arrays of that array's elements in order, and `at` is the JSON text of
// where the array sits in the head (the keys from the root; an array inside
// another array is never the largest, so the path holds keys only).
struct Parts {
    std::string head;
    std::vector<std::string> parts;
    std::string at;
};

// Cuts the largest array of `json_text` (valid JSON) into runs of elements of
// at least `part_size` bytes each (the last may be smaller). Nothing when
// that gives fewer than two runs: cutting would not help.
[[nodiscard]] std::optional<Parts> split(std::string_view json_text, std::size_t part_size);

// The notice that stands in for a message sent as parts: `paths` are the
// head's address and then the parts' addresses, in order; `at` is Parts::at.
[[nodiscard]] std::string parts_notice(const std::vector<std::string>& paths, std::string_view at,
                                       std::optional<std::uint64_t> call_id);

// The bodies of large messages between their notice and the page's request
// for them. Each is for one window's page generation, is served once, and is
// dropped when its page goes or when it has waited too long; the store is
// bounded, and a body it cannot keep travels inline as before. Any thread.
class BulkStore {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t threshold = 8 * 1024;  // larger messages go through the store
        // Larger ones go as parts (split()). One body costs the page less work
        // in all; parts keep each of its tasks short.
        std::size_t parts_above = std::size_t{8} << 20;
        std::size_t part_size = std::size_t{2} << 20;    // the least size of a part but the last
        std::size_t max_bytes = std::size_t{512} << 20;  // all bodies together
        std::size_t max_bodies = 4096;
        Clock::duration keep = std::chrono::seconds{120};  // a body not taken by then is dropped
    };

    BulkStore() : BulkStore(Limits{}) {}
    explicit BulkStore(Limits limits) : limits_(limits) {}

    // Whether a message of this many bytes should go through the store.
    [[nodiscard]] bool wants(std::size_t size) const { return size > limits_.threshold; }
    [[nodiscard]] const Limits& limits() const { return limits_; }
    // Keeps `body` for the page of `window` at generation `page`; answers the
    // path of its one-time address, or nothing when the store is full (and
    // then `body` is left as it was).
    [[nodiscard]] std::optional<std::string> put(std::string window, std::uint64_t page,
                                                 std::string&& body, Clock::time_point now);
    // Keeps all of `bodies` (the parts of one message) or none of them;
    // answers their paths in order, or nothing when the store cannot keep
    // them all (and then `bodies` are left as they were). A message larger
    // than `max_bytes` is kept only while no other body waits.
    [[nodiscard]] std::optional<std::vector<std::string>> put_all(std::string window,
                                                                  std::uint64_t page,
                                                                  std::vector<std::string>&& bodies,
                                                                  Clock::time_point now);
    // The body at `path` for the page of `window`, now at generation `page`;
    // given once, then forgotten. Nothing for another window or generation, an
    // unknown, taken or expired token, or a path outside kBulkPath.
    [[nodiscard]] std::optional<std::string> take(std::string_view window, std::uint64_t page,
                                                  std::string_view path, Clock::time_point now);
    // The page of `window` went (reload, close): its bodies are dropped.
    void drop_window(std::string_view window);
    // How many bodies wait now.
    [[nodiscard]] std::size_t waiting() const;

  private:
    struct Body {
        std::string window;
        std::uint64_t page = 0;
        std::string text;
        Clock::time_point expires;
    };
    void expire(Clock::time_point now);  // with mutex_ held

    Limits limits_;
    mutable std::mutex mutex_;
    std::map<std::string, Body, std::less<>> bodies_;  // by token
    std::size_t bytes_ = 0;
};

}  // namespace webview::bridge
