// Hooks into a running GTK backend for this folder's own window tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "webview/backend.hpp"

namespace webview::gtk::internal {

// Runs a script in the page of `label` and hands its result as text to
// `done` (main thread). False when there is no such window.
bool evaluate(Backend& backend, const std::string& label, const std::string& script,
              std::function<void(std::string)> done);
// Writes a PNG of the page of `label` and calls `done` with success (main thread).
bool snapshot(Backend& backend, const std::string& label, const std::string& png_path,
              std::function<void(bool)> done);
// Activates the tray menu item `id` as a click would. False when there is none.
bool activate_tray_item(Backend& backend, const std::string& id);
// Ends the process behind the page of `label`, as a crash would end it.
// False when there is no such window.
bool end_page_process(Backend& backend, const std::string& label);
// The URI the page of `label` shows; empty when there is no such window.
std::string page_uri(Backend& backend, const std::string& label);

// How many bodies of large messages (or their parts) pages have taken so far.
std::size_t bodies_served(Backend& backend);

}  // namespace webview::gtk::internal
