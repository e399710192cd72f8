// Matching of page calls against the permission list.
#include "webview/acl.hpp"

#include <algorithm>

namespace webview {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: linear in practice, no recursion.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // The star is tested before equality, so that a "*" in the text is not taken as a literal
        // match: pattern "*" on "*a" would otherwise fail at "a".
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // The latest star takes one more character and the rest is tried again. "*ab" on "aab"
            // first matches "a", fails on "b", then restarts at index 1 and matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool PermissionList::allows(std::string_view operation, std::string_view window,
                            ContentOrigin origin) const {
    // Window, operation and origin must all fit within one grant; halves of two grants do not add
    // up, and an empty list allows nothing.
    return std::ranges::any_of(grants, [&](const Permission& g) {
        if (g.origin == ContentOrigin::Local && origin != ContentOrigin::Local) return false;
        const bool window_ok = std::ranges::any_of(
            g.windows, [&](const std::string& w) { return glob_match(w, window); });
        return window_ok && std::ranges::find(g.operations, operation) != g.operations.end();
    });
}

AclDecision check_operation(const PermissionList& list, const std::vector<std::string>& known,
                            std::string_view operation, std::string_view window,
                            ContentOrigin origin) {
    // Tested before the grants, so an unknown operation is reported as such even when a grant
    // names it.
    if (std::ranges::find(known, operation) == known.end()) return AclDecision::NotFound;
    return list.allows(operation, window, origin) ? AclDecision::Allowed : AclDecision::NotAllowed;
}

std::string refusal_message(AclDecision decision, std::string_view operation) {
    switch (decision) {
        case AclDecision::NotFound:
            return "Command " + std::string(operation) + " not found";
        case AclDecision::NotAllowed:
            return "Command " + std::string(operation) + " not allowed by ACL";
        case AclDecision::Allowed:
            break;
    }
    return {};
}

}  // namespace webview
