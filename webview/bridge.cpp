// The page side of the bridge: calls, listeners, the folder dialog and the
// window-drag regions.
#include "webview/bridge.hpp"

#include <nlohmann/json.hpp>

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

  function receive(message) {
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

std::string receive_call(std::string_view message_text) {
    // The message goes in as a string for JSON.parse: the page's script engine
    // reads a long string and parses JSON far faster than it compiles the same
    // text as an object literal (a scan answer can be megabytes).
    const std::string quoted = nlohmann::json(std::string(message_text))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::string("window.") + kGlobal + "&&window." + kGlobal + "._receive(JSON.parse(" +
           quoted + "));";
}

}  // namespace webview::bridge
