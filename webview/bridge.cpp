// The page side of the bridge: calls, listeners, the folder dialog and the
// window-drag regions.
#include "webview/bridge.hpp"

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

namespace webview::bridge {
namespace {

// @SCHEME@, @GLOBAL@, @HANDLER@ and @DRAG@ are filled in by script().
constexpr const char* kTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window || window.location.protocol !== '@SCHEME@:') return;
  if (Object.prototype.hasOwnProperty.call(window, '@GLOBAL@')) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['@HANDLER@'];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  // Kept before the page's own scripts run, which cannot replace it for us.
  var fetchBody = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;

  var nextCall = 1;
  var pending = new Map();
  var nextHandler = 1;
  var handlers = new Map();

  function call(method, params) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(JSON.stringify({ id: id, method: String(method), params: params === undefined ? {} : params }));
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function dispatch(message) {
    if (message && typeof message.event === 'string') {
      var ids = message.listeners || [];
      for (var i = 0; i < ids.length; i++) {
        var handler = handlers.get(ids[i]);
        if (!handler) continue;
        try {
          handler({ event: message.event, id: ids[i], payload: message.payload });
        } catch (e) {
          console.error(e);
        }
      }
      return;
    }
    var waiting = message && pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (message.status === 'ok') waiting.resolve(message.result);
    else waiting.reject(message.result);
  }

  // Messages are handed on in the order they were sent. A large one comes as
  // a notice {bulk: path, id?}: its body is taken from our own scheme (once)
  // and parsed there, and the messages after it wait for it. A very large one
  // comes in parts, {bulk, parts: [path...], at: [key...], id?}: the message
  // with one array emptied, then runs of that array's elements, each parsed in
  // a task of its own and appended to the array at `at`.
  var inbox = [];
  // After an answer the rest waits for a task of its own, so that the code
  // awaiting the answer runs before the messages sent after it, as it does
  // when each message comes alone.
  var resting = false;
  // Work that waits for a task of its own, in order.
  var later = [];
  var wake = new MessageChannel();
  wake.port1.onmessage = function () {
    later.shift()();
  };
  function inTask(work) {
    later.push(work);
    wake.port2.postMessage(0);
  }

  function drain() {
    while (!resting && inbox.length > 0 && inbox[0].ready) {
      var message = inbox.shift().message;
      dispatch(message);
      if (inbox.length > 0 && !(message && typeof message.event === 'string')) {
        resting = true;
        inTask(function () {
          resting = false;
          drain();
        });
      }
    }
  }

  function request(path) {
    return fetchBody(path, { cache: 'no-store', credentials: 'same-origin' }).then(function (response) {
      if (!response.ok) throw new Error('status ' + response.status);
      return response;
    });
  }

  function assemble(notice) {
    // The parts are asked for a few ahead of the one being parsed, so that
    // they arrive while the earlier ones are parsed; a part that fails fails
    // the message.
    var paths = [notice.bulk].concat(notice.parts);
    var requests = [];
    function ask(i) {
      if (i < paths.length && !requests[i]) {
        requests[i] = request(paths[i]);
        requests[i].catch(function () {});
      }
      return requests[i];
    }
    var message;
    var array;
    function part(i) {
      for (var ahead = 1; ahead <= 2; ahead++) ask(i + ahead);
      return ask(i).then(function (response) {
        return response.json();
      }).then(function (value) {
        if (i === 0) {
          message = value;
          array = value;
          for (var k = 0; k < notice.at.length && array !== null && typeof array === 'object'; k++)
            array = array[notice.at[k]];
          if (!Array.isArray(array)) throw new Error('no array where the parts go');
        } else {
          for (var j = 0; j < value.length; j++) array.push(value[j]);
        }
        if (i + 1 === paths.length) return message;
        return new Promise(function (resolve) { inTask(resolve); }).then(function () { return part(i + 1); });
      });
    }
    return part(0);
  }

  function take(notice) {
    var entry = { ready: false, message: null };
    // The latest large message's arrival, for measurements of the page.
    try {
      performance.clearMarks('webview-bulk-notice');
      performance.mark('webview-bulk-notice');
    } catch (e) {}
    var body = !fetchBody
      ? Promise.reject(new Error('no fetch'))
      : Array.isArray(notice.parts) && Array.isArray(notice.at)
        ? assemble(notice)
        : request(notice.bulk).then(function (response) { return response.json(); });
    body.then(function (message) {
      entry.message = message;
    }, function (e) {
      var reason = 'the answer could not be read: ' + String(e && e.message ? e.message : e);
      if (typeof notice.id === 'number') entry.message = { id: notice.id, status: 'error', result: reason };
      else console.error(reason);
    }).then(function () {
      // And when it was whole, parts put together.
      try {
        performance.clearMarks('webview-bulk-message');
        performance.mark('webview-bulk-message');
      } catch (e) {}
      entry.ready = true;
      drain();
    });
    return entry;
  }

  function receive(messages) {
    var list = Array.isArray(messages) ? messages : [messages];
    for (var i = 0; i < list.length; i++) {
      var message = list[i];
      inbox.push(message && typeof message.bulk === 'string' ? take(message) : { ready: true, message: message });
    }
    drain();
  }

  function listen(event, handler) {
    var id = nextHandler++;
    handlers.set(id, handler);
    return call('webview:event.listen', { event: String(event), handler: id }).then(
      function () {
        var stopped = false;
        return function unlisten() {
          if (stopped) return Promise.resolve();
          stopped = true;
          handlers.delete(id);
          return call('webview:event.unlisten', { event: String(event), id: id });
        };
      },
      function (error) {
        handlers.delete(id);
        throw error;
      });
  }

  var CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
  var CLICKABLE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

  function clickable(el) {
    if (CLICKABLE_TAGS.indexOf(el.tagName) >= 0) return true;
    var editable = el.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    var tab = el.getAttribute('tabindex');
    if (tab !== null && tab !== '-1') return true;
    var role = el.getAttribute('role');
    return role !== null && CLICKABLE_ROLES.indexOf(role) >= 0;
  }

  // Whether a press on `target` falls into a drag region.
  function isDragRegion(target) {
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      var mark = el.getAttribute('@DRAG@');
      if (mark === 'false') return false;
      if (mark === 'deep') return true;
      if (mark === '' || mark === 'true') return el === target;
      if (clickable(el)) return false;
    }
    return false;
  }

  var doublePress = null;
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !isDragRegion(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.detail === 2) {
      doublePress = { x: e.clientX, y: e.clientY };
    } else {
      doublePress = null;
      call('webview:window.start_dragging', {}).catch(function () {});
    }
  }, true);
  document.addEventListener('mouseup', function (e) {
    var press = doublePress;
    doublePress = null;
    if (!press || e.button !== 0 || e.detail !== 2) return;
    if (press.x === e.clientX && press.y === e.clientY && isDragRegion(e.target)) {
      call('webview:window.toggle_maximize', {}).catch(function () {});
    }
  }, true);

  // Files dropped on the page never reach it, and the page never opens them.
  window.addEventListener('dragover', function (e) { e.preventDefault(); }, true);
  window.addEventListener('drop', function (e) { e.preventDefault(); e.stopImmediatePropagation(); }, true);

  var api = {
    invoke: function (command, args) { return call(command, args === undefined ? {} : args); },
    listen: listen,
    dialog: { open: function (options) { return call('webview:dialog.open', { options: options === undefined ? {} : options }); } },
    internals: { isDragRegion: isDragRegion },
    _receive: receive
  };
  Object.freeze(api.dialog);
  Object.freeze(api.internals);
  Object.defineProperty(window, '@GLOBAL@', { value: Object.freeze(api), writable: false, configurable: false, enumerable: false });
})();
)JS";

// Searching goes on after the inserted text, so a `to` that contains `from` is not replaced again.
// `from` must not be empty: it would match at each position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// Works on a fresh copy of the template at each call. The values go in unescaped between single
// quotes, so a quote or backslash in `scheme` would break the script. The colon is already in the
// template: "app" gives 'app:', which is compared with location.protocol, and browsers report that
// in lower case.
std::string script(std::string_view scheme) {
    std::string text = kTemplate;
    replace_all(text, "@SCHEME@", scheme);
    // receive_of addresses the page's object by the same constant, so the name defined here and
    // the name called there stay equal.
    replace_all(text, "@GLOBAL@", kGlobal);
    // The page looks this name up in window.webkit.messageHandlers and sets nothing up when it
    // finds no handler there.
    replace_all(text, "@HANDLER@", kHandler);
    replace_all(text, "@DRAG@", kDragAttribute);
    return text;
}

namespace {

std::string receive_of(std::string_view json_text) {
    // The message goes in as a string for JSON.parse: the page's script engine
    // reads a long string and parses JSON far faster than it compiles the same
    // text as an object literal.
    const std::string quoted = nlohmann::json(std::string(json_text))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The test before && makes the call do nothing on a page where the bridge object was not
    // defined, for example where the script returned early because of another scheme; without it
    // the evaluation would throw there.
    return std::string("window.") + kGlobal + "&&window." + kGlobal + "._receive(JSON.parse(" +
           quoted + "));";
}

// 128 random bits as hex: an address nobody can guess.
std::string new_token() {
    // One device for each thread, so that tokens can be made on several threads without sharing
    // its state.
    static thread_local std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        // Four draws of 32 bits, each written as 8 digits, give a token of 32 characters.
        const auto bits = static_cast<std::uint32_t>(device());
        // Takes four bits at a time from the top, so leading zeros are kept and the length is
        // fixed: 0x0000001f becomes "0000001f".
        for (int shift = 28; shift >= 0; shift -= 4) token.push_back(kHex[(bits >> shift) & 0xF]);
    }
    return token;
}

}  // namespace

// For a single message. The text must be JSON already, since the page parses it and a malformed
// one makes JSON.parse throw there.
std::string receive_call(std::string_view message_text) { return receive_of(message_text); }

// Hands several messages over in one script call. The texts are joined as they are into a JSON
// array, {"a":1} and {"b":2} giving [{"a":1},{"b":2}], and the page's receive walks that array in
// order. An empty list gives [], which the page takes as nothing to do.
std::string receive_call(const std::vector<std::string>& message_texts) {
    std::string list = "[";
    for (const auto& text : message_texts) {
        // A length above 1 means something already follows the opening bracket, so no comma comes
        // before the first message.
        if (list.size() > 1) list.push_back(',');
        list += text;
    }
    list.push_back(']');
    return receive_of(list);
}

// Builds the small message that stands in for a large one; the page fetches `path` and holds later
// messages back until the body is read.
std::string bulk_notice(std::string_view path, std::optional<std::uint64_t> call_id) {
    nlohmann::json notice = nlohmann::json::object();
    notice["bulk"] = std::string(path);
    // With the id the page can reject the waiting call when the body cannot be read; without it,
    // as for an event, the failure is only logged to the console.
    if (call_id) notice["id"] = *call_id;
    return notice.dump();
}

// The notice for a message cut by split. `paths` must not be empty and must start with the path of
// the head, followed by the parts in their order, because the page appends them as they are
// listed.
std::string parts_notice(const std::vector<std::string>& paths, std::string_view at,
                         std::optional<std::uint64_t> call_id) {
    nlohmann::json notice = nlohmann::json::object();
    notice["bulk"] = paths.front();
    notice["parts"] = std::vector<std::string>(paths.begin() + 1, paths.end());
    // `at` is JSON text, as split writes it, and is parsed so that it goes in as an array of keys
    // and not as one string. Text that is not valid JSON throws here.
    notice["at"] = nlohmann::json::parse(at);
    if (call_id) notice["id"] = *call_id;
    return notice.dump();
}

namespace {

// Where the string that opens at `open` ends: the index of its closing quote
// (the size of `text` when there is none).
std::size_t string_end(std::string_view text, std::size_t open) {
    // Jumps from quote to quote. In "a\"b" the quote at index 3 has one backslash before it and is
    // passed over, so the end is 5; in "a\\" the two backslashes escape each other and the quote
    // at index 4 ends the string.
    for (std::size_t from = open + 1; from < text.size();) {
        const void* found = std::memchr(text.data() + from, '"', text.size() - from);
        if (found == nullptr) break;
        const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        // Escaped when an odd number of backslashes stands before it.
        std::size_t slashes = 0;
        while (quote - slashes > open + 1 && text[quote - slashes - 1] == '\\') ++slashes;
        // The count stops at the opening quote, so backslashes that stand before the string are
        // not counted.
        if (slashes % 2 == 0) return quote;
        from = quote + 1;
    }
    return text.size();
}

}  // namespace

// Cuts a large JSON message into a head, in which its largest outermost array is empty, and runs
// of that array's elements. The page parses the head, follows `at` to the empty array and appends
// the runs. The text is scanned and not validated, so it must be well-formed JSON. The result is
// empty when there is no array or when the array gives fewer than two runs.
std::optional<Parts> split(std::string_view text, std::size_t part_size) {
    // One pass over the text for the largest array outside any other array
    // (one inside another is always smaller) and the keys that lead to it.
    struct Level {
        bool array = false;
        bool expect_key = false;  // in an object, before its next key
        // A view into `text`, quotes and escapes included, so it can be copied into `at` as valid
        // JSON without encoding it again.
        std::string_view key;     // in an object, the text of its latest key
        std::size_t open = 0;
    };
    // The objects and arrays still open at the current position, outermost first.
    std::vector<Level> stack;
    std::size_t arrays = 0;  // open arrays on the stack
    std::size_t best_open = 0;
    // Zero can stand for none because a closing bracket comes after its opening one and so is
    // never at index 0.
    std::size_t best_close = 0;  // 0: none yet
    std::string at;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"': {
                // The whole string is stepped over, so brackets and commas inside it do not count
                // as structure.
                const std::size_t end = string_end(text, i);
                // In an object the first string after the brace or a comma is the key. Clearing
                // the flag keeps a string value that follows from overwriting it.
                if (!stack.empty() && stack.back().expect_key) {
                    stack.back().key = text.substr(i, end + 1 - i);
                    stack.back().expect_key = false;
                }
                i = end;
                break;
            }
            case '{':
                stack.push_back({false, true, {}, i});
                break;
            case '[':
                stack.push_back({true, false, {}, i});
                ++arrays;
                break;
            case ',':
                // Only a comma directly inside an object announces a key; one in an array
                // separates elements.
                if (!stack.empty() && !stack.back().array) stack.back().expect_key = true;
                break;
            case '}':
            case ']': {
                // A closing bracket with nothing open means the text is not well-formed, so no cut
                // is attempted.
                if (stack.empty()) return std::nullopt;
                const Level level = stack.back();
                stack.pop_back();
                if (!level.array) break;
                --arrays;
                // Once `arrays` is back at zero, only objects are left on the stack, so a path of
                // keys is enough to reach this array. The comparison is strict: of two arrays of
                // equal length the first one is kept.
                if (arrays == 0 && (best_close == 0 || i - level.open > best_close - best_open)) {
                    best_open = level.open;
                    best_close = i;
                    // Joins the keys of the enclosing objects. For
                    // {"id":7,"result":{"rows":[1,2]}} this gives ["result","rows"]; for an array
                    // that is the whole message it gives [], and the page then appends to the
                    // message itself.
                    at = "[";
                    for (const auto& outer : stack) {
                        if (at.size() > 1) at.push_back(',');
                        at.append(outer.key);
                    }
                    at.push_back(']');
                }
                break;
            }
            default:
                break;
        }
    }
    if (best_close == 0) return std::nullopt;

    // Its elements in runs, cut at the commas between them.
    Parts out;
    // Wraps the elements in [from, to) in brackets of their own, so that each part is a complete
    // JSON array the page can parse alone. The 2 in the reserved size is for these brackets.
    const auto run = [&](std::size_t from, std::size_t to) {
        std::string part;
        part.reserve(to - from + 2);
        part.push_back('[');
        part.append(text.substr(from, to - from));
        part.push_back(']');
        out.parts.push_back(std::move(part));
    };
    std::size_t from = best_open + 1;
    // Counts the brackets open inside the chosen array; a comma separates two of its elements only
    // at depth 0.
    std::size_t depth = 0;
    for (std::size_t i = from; i < best_close; ++i) {
        switch (text[i]) {
            case '"':
                // Commas and brackets within a string must not cut a run or change the depth.
                i = string_end(text, i);
                break;
            case '{':
            case '[':
                ++depth;
                break;
            case '}':
            case ']':
                --depth;
                break;
            case ',':
                // Cuts at the first separating comma once the run has `part_size` bytes, so an
                // element is never divided and a part can be larger than `part_size`. With a size
                // of 4, [10,20,30] is not cut at the first comma, where the run has 2 bytes, but
                // at the second, where it has 5; the parts are [10,20] and [30].
                if (depth == 0 && i - from >= part_size) {
                    run(from, i);
                    // Leaves the comma out of both runs, since each part is an array of its own.
                    from = i + 1;
                }
                break;
            default:
                break;
        }
    }
    // Without a cut the array would be one run, and a head with a single part saves nothing. This
    // also covers an empty array.
    if (out.parts.empty()) return std::nullopt;
    // The elements after the last cut, which the loop leaves over because no comma follows them.
    run(from, best_close);
    // The exact length of the head: everything but the elements, with both brackets of the array
    // kept.
    out.head.reserve(text.size() - (best_close - best_open) + 1);
    out.head.append(text.substr(0, best_open + 1));
    out.head.append(text.substr(best_close));
    out.at = std::move(at);
    return out;
}

// The case of one body, done by put_all. Gives the path to fetch it from; when the store refuses,
// `body` holds its text again and can still be sent another way.
std::optional<std::string> BulkStore::put(std::string window, std::uint64_t page,
                                          std::string&& body, Clock::time_point now) {
    std::vector<std::string> bodies;
    bodies.push_back(std::move(body));
    auto paths = put_all(std::move(window), page, std::move(bodies), now);
    if (!paths) {
        // put_all moves texts out only after it has accepted them, so after a refusal the text is
        // still in the vector.
        body = std::move(bodies.front());
        return std::nullopt;
    }
    return std::move(paths->front());
}

// Stores all the bodies or none, so a message in parts never has only some of its paths. The paths
// come back in the order of the bodies, which parts_notice relies on to tell the head from the
// parts.
std::optional<std::vector<std::string>> BulkStore::put_all(std::string window, std::uint64_t page,
                                                           std::vector<std::string>&& bodies,
                                                           Clock::time_point now) {
    // Summed before the texts are moved away, as the bodies cannot be measured afterwards.
    std::size_t size = 0;
    for (const auto& body : bodies) size += body.size();
    std::lock_guard lock(mutex_);
    // Comes before the limits are checked, so bodies past their time do not take up room.
    expire(now);
    // A message larger than the whole byte bound goes in when nothing else
    // waits: inline it would cost the native side and the page far more.
    const bool alone_over_bound = size > limits_.max_bytes && bytes_ == 0;
    if (bodies.size() > limits_.max_bodies - bodies_.size() ||
        (size > limits_.max_bytes - bytes_ && !alone_over_bound))
        return std::nullopt;
    std::vector<std::string> paths;
    for (auto& body : bodies) {
        std::string token = new_token();
        while (bodies_.contains(token)) token = new_token();
        // The key is the bare token, without the path prefix. Each body carries its window and
        // page for the check in take, and bodies put together share one expiry time.
        bodies_.emplace(token, Body{window, page, std::move(body), now + limits_.keep});
        paths.push_back(std::string(kBulkPath) + token);
    }
    bytes_ += size;
    return paths;
}

// Gives a body once, and only to the window and page generation it was stored for. An unknown,
// expired or already taken path gives nothing, as does one for another window or page, so the
// asker cannot tell these cases apart.
std::optional<std::string> BulkStore::take(std::string_view window, std::uint64_t page,
                                           std::string_view path, Clock::time_point now) {
    // Also makes the substr below valid, since the path is then at least as long as the prefix.
    if (!path.starts_with(kBulkPath)) return std::nullopt;
    const std::string_view token = path.substr(kBulkPath.size());
    std::lock_guard lock(mutex_);
    // Needed here as well as in put_all: without it a body past its time could still be fetched as
    // long as no new one had been put.
    expire(now);
    const auto it = bodies_.find(token);
    // Another window's or an earlier page's body stays where it is: that
    // page can no longer ask, and expiry takes it.
    if (it == bodies_.end() || it->second.window != window || it->second.page != page)
        return std::nullopt;
    std::string text = std::move(it->second.text);
    // Measured on the text moved out, because the entry's own string no longer holds it.
    bytes_ -= text.size();
    bodies_.erase(it);
    return text;
}

// Removes what waits for any page of the window, whatever its generation, and leaves the bodies of
// other windows alone.
void BulkStore::drop_window(std::string_view window) {
    std::lock_guard lock(mutex_);
    std::erase_if(bodies_, [&](const auto& entry) {
        if (entry.second.window != window) return false;
        // Subtracted while the entry still exists, so that `bytes_` stays the sum of the stored
        // texts.
        bytes_ -= entry.second.text.size();
        return true;
    });
}

// Does not expire anything first, so bodies past their time are counted until the next put or take
// removes them.
std::size_t BulkStore::waiting() const {
    std::lock_guard lock(mutex_);
    return bodies_.size();
}

// Takes no lock itself: put_all and take call it with `mutex_` held, and a new caller must do the
// same.
void BulkStore::expire(Clock::time_point now) {
    std::erase_if(bodies_, [&](const auto& entry) {
        // A body is gone at the very moment it expires: stored at 0 s with a keep of 10 s, it can
        // be taken at 9 s but not at 10 s.
        if (entry.second.expires > now) return false;
        bytes_ -= entry.second.text.size();
        return true;
    });
}

}  // namespace webview::bridge
