// The updater's form of a system error in its messages.
#pragma once

#include <string>

#include "core/error.hpp"

namespace palvo_updater {

// The system's description and "(os error N)" when the error carries one
// (an input/output error or the cause of another), else its message.
[[nodiscard]] std::string system_text(const palvo_core::PalvoError& error);

}  // namespace palvo_updater
