// The page side of the bridge: calls, listeners, the folder dialog and the
// window-drag regions.
#include "webview/bridge.hpp"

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
  // and parsed there, and the messages after it wait for it.
  var inbox = [];
  // After an answer the rest waits for a task of its own, so that the code
  // awaiting the answer runs before the messages sent after it, as it does
  // when each message comes alone.
  var resting = false;
  var wake = new MessageChannel();
  wake.port1.onmessage = function () {
    resting = false;
    drain();
  };

  function drain() {
    while (!resting && inbox.length > 0 && inbox[0].ready) {
      var message = inbox.shift().message;
      dispatch(message);
      if (inbox.length > 0 && !(message && typeof message.event === 'string')) {
        resting = true;
        wake.port2.postMessage(0);
      }
    }
  }

  function take(notice) {
    var entry = { ready: false, message: null };
    // The latest large message's arrival, for measurements of the page.
    try {
      performance.clearMarks('webview-bulk-notice');
      performance.mark('webview-bulk-notice');
    } catch (e) {}
    var body = fetchBody
      ? fetchBody(notice.bulk, { cache: 'no-store', credentials: 'same-origin' }).then(function (response) {
          if (!response.ok) throw new Error('status ' + response.status);
          return response.json();
        })
      : Promise.reject(new Error('no fetch'));
    body.then(function (message) {
      entry.message = message;
    }, function (e) {
      var reason = 'the answer could not be read: ' + String(e && e.message ? e.message : e);
      if (typeof notice.id === 'number') entry.message = { id: notice.id, status: 'error', result: reason };
      else console.error(reason);
    }).then(function () {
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

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string script(std::string_view scheme) {
    std::string text = kTemplate;
    replace_all(text, "@SCHEME@", scheme);
    replace_all(text, "@GLOBAL@", kGlobal);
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
    return std::string("window.") + kGlobal + "&&window." + kGlobal + "._receive(JSON.parse(" +
           quoted + "));";
}

// 128 random bits as hex: an address nobody can guess.
std::string new_token() {
    static thread_local std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const auto bits = static_cast<std::uint32_t>(device());
        for (int shift = 28; shift >= 0; shift -= 4) token.push_back(kHex[(bits >> shift) & 0xF]);
    }
    return token;
}

}  // namespace

std::string receive_call(std::string_view message_text) { return receive_of(message_text); }

std::string receive_call(const std::vector<std::string>& message_texts) {
    std::string list = "[";
    for (const auto& text : message_texts) {
        if (list.size() > 1) list.push_back(',');
        list += text;
    }
    list.push_back(']');
    return receive_of(list);
}

std::string bulk_notice(std::string_view path, std::optional<std::uint64_t> call_id) {
    nlohmann::json notice = nlohmann::json::object();
    notice["bulk"] = std::string(path);
    if (call_id) notice["id"] = *call_id;
    return notice.dump();
}

std::optional<std::string> BulkStore::put(std::string window, std::uint64_t page,
                                          std::string&& body, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    expire(now);
    if (bodies_.size() >= limits_.max_bodies || body.size() > limits_.max_bytes - bytes_)
        return std::nullopt;
    std::string token = new_token();
    while (bodies_.contains(token)) token = new_token();
    bytes_ += body.size();
    bodies_.emplace(token, Body{std::move(window), page, std::move(body), now + limits_.keep});
    return std::string(kBulkPath) + token;
}

std::optional<std::string> BulkStore::take(std::string_view window, std::uint64_t page,
                                           std::string_view path, Clock::time_point now) {
    if (!path.starts_with(kBulkPath)) return std::nullopt;
    const std::string_view token = path.substr(kBulkPath.size());
    std::lock_guard lock(mutex_);
    expire(now);
    const auto it = bodies_.find(token);
    // Another window's or an earlier page's body stays where it is: that
    // page can no longer ask, and expiry takes it.
    if (it == bodies_.end() || it->second.window != window || it->second.page != page)
        return std::nullopt;
    std::string text = std::move(it->second.text);
    bytes_ -= text.size();
    bodies_.erase(it);
    return text;
}

void BulkStore::drop_window(std::string_view window) {
    std::lock_guard lock(mutex_);
    std::erase_if(bodies_, [&](const auto& entry) {
        if (entry.second.window != window) return false;
        bytes_ -= entry.second.text.size();
        return true;
    });
}

std::size_t BulkStore::waiting() const {
    std::lock_guard lock(mutex_);
    return bodies_.size();
}

void BulkStore::expire(Clock::time_point now) {
    std::erase_if(bodies_, [&](const auto& entry) {
        if (entry.second.expires > now) return false;
        bytes_ -= entry.second.text.size();
        return true;
    });
}

}  // namespace webview::bridge
