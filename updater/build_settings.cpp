// The build settings PALVO_UPDATE_FEED_URL and PALVO_RELEASE_KEY (checked by CMake).
#include "updater/build_settings.hpp"

namespace palvo_updater::build_settings {

std::string_view builtin_manifest_url() { return PALVO_UPDATE_FEED_URL; }

std::string_view release_key() { return PALVO_RELEASE_KEY; }

}  // namespace palvo_updater::build_settings
