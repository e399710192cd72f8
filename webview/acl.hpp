// The permission list: which of the framework's own operations a page may call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webview/types.hpp"

namespace webview {

// "*" in a pattern matches any run of characters (also none); everything
// else matches itself.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// One grant: the operations (full names, such as "webview:event.listen")
// allowed for pages in windows whose label matches one of `windows`, and,
// with ContentOrigin::Local, only while they show the application's own content.
struct Permission {
    std::vector<std::string> operations;
    std::vector<std::string> windows{"main"};
    ContentOrigin origin = ContentOrigin::Local;
};

enum class AclDecision { Allowed, NotAllowed, NotFound };

struct PermissionList {
    std::vector<Permission> grants;

    // Whether a known operation may be called from this window and content.
    [[nodiscard]] bool allows(std::string_view operation, std::string_view window,
                              ContentOrigin origin) const;
};

// The whole check of a page's call of a framework operation: NotFound when
// the framework has no such operation, NotAllowed when no grant allows it.
[[nodiscard]] AclDecision check_operation(const PermissionList& list,
                                          const std::vector<std::string>& known,
                                          std::string_view operation, std::string_view window,
                                          ContentOrigin origin);

// The page's rejection text for a refused call: "Command {} not allowed by
// ACL" or "Command {} not found".
[[nodiscard]] std::string refusal_message(AclDecision decision, std::string_view operation);

}  // namespace webview
