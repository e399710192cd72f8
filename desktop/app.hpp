// The dispatcher of the commands: one table with a row per command (its
// name, where it runs, its job kind, its failure label and its body) and the
// frame every row runs in.
#pragma once

#include <string_view>
#include <vector>

#include "desktop/state.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::app {

// Every command name the dispatcher knows, in the table's order (the
// interface's own).
[[nodiscard]] std::vector<std::string_view> command_names();

// The handler of every application command. Selects the command by its exact
// name: a light command runs and answers before this returns, any other starts
// as a task on the runtime and answers when it ends. Answers false, doing
// nothing, for a name it does not know (the framework then answers
// "Command {} not found"). Main thread.
bool handle_invoke(const webview::Invocation& call);

// The framework settings every front end of the command layer runs with: the
// program's identity, the main window (the one command window), and the core's
// strict JSON reader for page messages, so a window refuses exactly the
// requests palvo-host refuses (repeated keys, nesting too deep to copy).
[[nodiscard]] webview::AppConfig framework_config();

}  // namespace palvo_desktop_lib::app
