// A small scratch volume for a test: a tmpfs, or a folder bound a second time.
#include <sys/mount.h>

#include <utility>

#include "testing/fixture.hpp"

namespace palvo_testing {

ScratchVolume::ScratchVolume(path at, const std::string& size)
    : at_(std::move(at)),
      mounted_(::mount("palvo-test", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {}

ScratchVolume::ScratchVolume(path at, const BindOf& bind)
    : at_(std::move(at)),
      mounted_(::mount(bind.source.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0) {}

ScratchVolume::~ScratchVolume() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace palvo_testing
