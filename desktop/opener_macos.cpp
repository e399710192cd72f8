// The macOS opener: /usr/bin/open, with -R to reveal an item in the Finder.
#include "desktop/opener.hpp"

namespace palvo_desktop_lib::opener {

namespace {

using palvo_core::runner::Command;

// Runs one tool for both jobs: with -R and a path to reveal an item, or with a bare address to
// open it. Both methods turn a failed start into the error text, but only open_address() looks at
// how the tool ended.
constexpr const char* kOpen = "/usr/bin/open";

class MacOpener final : public Opener {
  public:
    explicit MacOpener(palvo_core::runner::Runner& runner) : runner_(runner) {}

    std::expected<void, std::string> reveal(const std::filesystem::path& item) override {
        if (holds_nul(item)) return std::unexpected(std::string(kNulInPath));
        auto opened = runner_.run(Command{.program = kOpen, .args = {"-R", item.native()}});
        if (!opened) return std::unexpected(opened.error().message());
        // Reached whatever status the tool ended with.
        return {};
    }

    std::expected<bool, std::string> open_address(const std::string& address) override {
        auto opened = runner_.run(Command{.program = kOpen, .args = {address}});
        if (!opened) return std::unexpected(opened.error().message());
        // A tool that ran and failed gives false here, not an error.
        return opened->success();
    }

  private:
    palvo_core::runner::Runner& runner_;
};

}  // namespace

std::unique_ptr<Opener> system_opener(palvo_core::runner::Runner& runner) {
    return std::make_unique<MacOpener>(runner);
}

}  // namespace palvo_desktop_lib::opener
