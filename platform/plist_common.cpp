// The helpers every property-list reader shares: its error and its dictionary entries.
#include "platform/plist_common.hpp"

namespace palvo_platform::plist::forms {

palvo_core::PalvoError invalid(std::string_view form, std::string_view what) {
    return palvo_core::PalvoError::other("invalid property list (" + std::string(form) +
                                         "): " + std::string(what));
}

void set_entry(Dict& dict, std::string key, Value value) {
    for (auto& [k, v] : dict) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    dict.emplace_back(std::move(key), std::move(value));
}

}  // namespace palvo_platform::plist::forms
