// A scratch volume would need a disk image attached by hdiutil, and macOS has
// no bind mounts; the tests do neither: the tests that need one skip.
#include <utility>

#include "testing/fixture.hpp"

namespace palvo_testing {

ScratchVolume::ScratchVolume(path at, const std::string& /*size*/) : at_(std::move(at)) {}

ScratchVolume::ScratchVolume(path at, const BindOf& /*bind*/) : at_(std::move(at)) {}

ScratchVolume::~ScratchVolume() = default;

}  // namespace palvo_testing
