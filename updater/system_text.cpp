// System error texts for the updater's messages.
#include "updater/system_text.hpp"

namespace palvo_updater {

std::string system_text(const palvo_core::PalvoError& error) {
    const auto& io = error.io_error();
    const bool carries_io = error.kind() == palvo_core::error::ErrorKind::Io || io.errnum() != 0;
    return carries_io ? io.text() : error.message();
}

}  // namespace palvo_updater
