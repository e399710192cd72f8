// The whole public interface of the window-less framework in one include.
#pragma once

#include "webview/acl.hpp"
#include "webview/app.hpp"
#include "webview/args.hpp"
#include "webview/bridge.hpp"
#include "webview/error.hpp"
#include "webview/plugins.hpp"
#include "webview/runtime.hpp"
#include "webview/single_instance.hpp"
#include "webview/types.hpp"
