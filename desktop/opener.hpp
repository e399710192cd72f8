// Showing things to the user through the system's file manager and opener:
// revealing an item in its folder and handing an address to the opener.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/message.hpp"
#include "core/runner.hpp"

namespace palvo_desktop_lib::opener {

class Opener {
  public:
    virtual ~Opener() = default;

    // Shows the item selected in its folder, never opening the item itself
    // (that could run a script). Waits for the tool it starts; fails with the
    // start failure's text only when no tool could be started, and with
    // kNulInPath, starting nothing, for a path that holds a NUL byte. A tool
    // that starts and then fails is not an error.
    [[nodiscard]] virtual std::expected<void, std::string> reveal(
        const std::filesystem::path& item) = 0;

    // Hands a fixed address (a settings page) to the system's opener and waits
    // for it; answers whether it ended with status 0; fails with the start
    // failure's text.
    [[nodiscard]] virtual std::expected<bool, std::string> open_address(
        const std::string& address) = 0;
};

// The opener of this operating system; its tools run through `runner`, which
// must outlive it.
[[nodiscard]] std::unique_ptr<Opener> system_opener(
    palvo_core::runner::Runner& runner = palvo_core::runner::system_runner());

// The system reads a path only up to its first NUL byte: a path that holds
// one names another item than the one given, so nothing is looked up or
// shown for it.
[[nodiscard]] bool holds_nul(const std::filesystem::path& item);
inline constexpr std::string_view kNulInPath = "the path holds a NUL byte";

// Whether the item at the absolute path `item` exists, links followed as
// stat() follows them: 0, or the errno of the failure (ENOENT or ENOTDIR when
// nothing is there; EINVAL, without a look, for a path that holds a NUL byte). A path too long for
// one system call is read a stretch at a time, each stretch below the folder opened for the one
// before it, as the storage walks read deep trees; ENAMETOOLONG then only for a single name too
// long for the system.
[[nodiscard]] int find_item(const std::filesystem::path& item);

// Why the item at `item` cannot be shown, from the errno find_item answered
// for it, said with `shown` (the path as the page sent it): "no-longer-exists"
// only when nothing is there (ENOENT, ENOTDIR); "reveal-too-long" for a path
// beyond PATH_MAX that could not be read to its end; "cannot-be-reached" when
// a folder on its way may not be searched (EACCES, EPERM), as the item may
// well be there, and for any other failure (a loop of links, a read error).
[[nodiscard]] palvo_core::Message unrevealable(int errnum, const std::filesystem::path& item,
                                               const std::string& shown);

// "file://" and the absolute path with every byte but letters, digits, "-",
// ".", "_", "~" and "/" written as %XX (upper-case hexadecimal).
[[nodiscard]] std::string file_uri(const std::filesystem::path& absolute);

}  // namespace palvo_desktop_lib::opener
