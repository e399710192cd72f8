// The hand-off script and the steps around it. The script only ever sees our
// values as single-quoted words and uses them in double quotes, so no path
// can add a command, a word or an expansion to what the shell runs.
#include "updater/handoff.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/error.hpp"
#include "core/runner.hpp"
#include "core/unicode.hpp"
#include "updater/system_text.hpp"

namespace palvo_updater::handoff {

namespace {

// Takes the number as an argument, so a caller can save errno before another system call
// overwrites it. Error 17, for example, reads "File exists (os error 17)".
std::string errno_text(int errnum) { return palvo_core::error::IoError::from_errno(errnum).text(); }

// The parent of a path, none for a root or an empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    // A bare "/" has no relative part and ends the climb here. A single relative name such as
    // "Contents" does have one and yields an empty path, which has no parent in turn.
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

// A program's path as the script writes it: bare when it holds only
// characters the shell takes literally, else quoted.
std::string program_word(const std::filesystem::path& program) {
    const std::string& text = program.native();
    // The empty check is needed because all_of is true for an empty range, and an empty word
    // written bare would vanish from the command line. The lambda takes unsigned char since
    // isalnum is undefined for negative values. "/usr/bin/open" stays bare; the space in "/opt/my
    // tools/open" gets it quoted.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    });
    return plain ? text : shell_quote(text);
}

}  // namespace

std::string shell_quote(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the word is closed, a backslashed
            // quote added and the word opened again. The four characters of it's become the nine
            // of 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::optional<std::filesystem::path> bundle_path(const std::filesystem::path& executable) {
    // Climbs three levels: from /A/P.app/Contents/MacOS/p to /A/P.app/Contents/MacOS, then
    // /A/P.app/Contents, then /A/P.app. Too short a path runs out of parents on the way. The name
    // of the innermost folder is not compared.
    const auto macos = parent_of(executable);
    if (!macos) return std::nullopt;
    const auto contents = parent_of(*macos);
    if (!contents) return std::nullopt;
    const auto bundle = parent_of(*contents);
    if (!bundle) return std::nullopt;
    if (contents->filename() != "Contents") return std::nullopt;
    // A folder named just ".app" has an empty extension under the std::filesystem rules, so it
    // does not count as a bundle.
    std::string extension = bundle->extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".app") return std::nullopt;
    return bundle;
}

bool can_replace(const std::filesystem::path& bundle) {
    const auto parent = parent_of(bundle);
    if (!parent) return false;
    // The script renames the bundle within this parent folder, so the right to make entries there
    // is what matters. The process id keeps two running copies from using the same probe name.
    const std::filesystem::path probe = *parent / (".palvo-replace-" + std::to_string(::getpid()));
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    (void)::unlink(probe.c_str());
    return true;
}

std::expected<void, palvo_core::Message> open_artifact(const std::filesystem::path& image,
                                                       const std::filesystem::path& open,
                                                       std::chrono::milliseconds limit) {
    const auto not_opened = [](std::string words) {
        return std::unexpected(palvo_core::message::make("update-not-opened", std::move(words)));
    };
    const auto ended = palvo_core::runner::system_runner().run(
        {.program = open.native(), .args = {image.native()}, .timeout = limit});
    if (!ended) return not_opened(system_text(ended.error()));
    if (ended->timed_out) {
        // The limit is rounded up to whole seconds, so 300 ms is reported as 1s and not as 0s.
        return not_opened(open.filename().string() + " did not finish within " +
                          std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) +
                          "s.");
    }
    if (!ended->success()) {
        const std::string said = ended->err_text();
        return not_opened(open.filename().string() + " failed (exit " +
                          std::to_string(ended->signal ? -1 : ended->exit_code) + ")" +
                          (said.empty() ? "." : ": " + said));
    }
    return {};
}

std::string handoff_script(long pid, const std::filesystem::path& image,
                           const std::filesystem::path& bundle, const std::filesystem::path& folder,
                           const Programs& programs) {
    const std::string hdiutil = program_word(programs.hdiutil);
    const std::string ditto = program_word(programs.ditto);
    const std::string xattr = program_word(programs.xattr);
    const std::string open = program_word(programs.open);
    const std::string mv = program_word(programs.mv);
    const std::string rm = program_word(programs.rm);
    std::string s;
    s += "#!/bin/sh\n";
    s += "pid=" + shell_quote(std::to_string(pid)) + "\n";
    s += "image=" + shell_quote(image.native()) + "\n";
    s += "bundle=" + shell_quote(bundle.native()) + "\n";
    s += "log=" + shell_quote((folder / kLogName).native()) + "\n";
    // The image is mounted inside the folder the program made private and
    // checked, never in one the shell's environment names.
    s += "mount=" + shell_quote(folder.native()) + "\"/mount.$$\"\n";
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that its
    // parent has not yet reaped still counts as existing, so the loop goes on until it is reaped.
    s += "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done\n";
    // A failed mount leaves through its own exit: the bundle has not been touched yet and there is
    // nothing to detach, so it is simply reopened.
    s += "if ! " + hdiutil +
         " attach -nobrowse -readonly -mountpoint \"$mount\" \"$image\" >>\"$log\" 2>&1; then\n";
    s += "  echo \"mount failed\" >>\"$log\"\n";
    s += "  " + open + " \"$bundle\"\n";
    s += "  exit 1\n";
    s += "fi\n";
    s += "status=0\n";
    // A copy left by an earlier attempt would be merged into the new one,
    // and an old ".old" folder would swallow the bundle on the first rename.
    s += rm + " -rf \"$bundle.new\"\n";
    // The ".old" copy goes only while the bundle itself stands. With the bundle missing, ".old"
    // may be the last working copy; the first rename below then fails and the roll-back moves it
    // into place.
    s += "[ -d \"$bundle\" ] && " + rm + " -rf \"$bundle.old\"\n";
    // The slow copy goes to ".new" beside the bundle, so the bundle stays whole until the copy is
    // complete and the swap needs only two renames within one folder.
    s += "if ! " + ditto + " \"$mount/Palvo.app\" \"$bundle.new\" >>\"$log\" 2>&1; then\n";
    s += "  status=1\n";
    s += "  " + rm + " -rf \"$bundle.new\"\n";
    s += "else\n";
    // The result of this step is not tested, so a copy without the attribute, or a failing xattr,
    // does not stop the swap.
    s += "  " + xattr + " -dr com.apple.quarantine \"$bundle.new\" 2>/dev/null\n";
    s += "  if " + mv + " \"$bundle\" \"$bundle.old\" >>\"$log\" 2>&1 && " + mv +
         " \"$bundle.new\" \"$bundle\" >>\"$log\" 2>&1; then\n";
    s += "    " + rm + " -rf \"$bundle.old\"\n";
    s += "  else\n";
    s += "    status=1\n";
    // Needed when the second rename failed after the first had succeeded. If the bundle still
    // stands, mv would put ".old" inside it instead of restoring it, hence the second test.
    s += "    [ -d \"$bundle.old\" ] && [ ! -d \"$bundle\" ] && " + mv +
         " \"$bundle.old\" \"$bundle\" >>\"$log\" 2>&1\n";
    s += "    " + rm + " -rf \"$bundle.new\"\n";
    s += "  fi\n";
    s += "fi\n";
    // Reached after success and failure alike. The outcome is kept in status because this command
    // replaces the shell's own $?.
    s += hdiutil + " detach \"$mount\" -quiet >>\"$log\" 2>&1\n";
    s += "[ \"$status\" -eq 0 ] || echo \"handoff failed; reopening the previous copy\" "
         ">>\"$log\"\n";
    s += open + " \"$bundle\"\n";
    s += "exit \"$status\"\n";
    return s;
}

std::expected<std::filesystem::path, std::string> write_script(const std::filesystem::path& folder,
                                                               std::string_view file_name,
                                                               std::string_view text) {
    const std::filesystem::path script = folder / file_name;
    // What stands there (a leftover script, or a link someone planted) goes;
    // the new file is then made by us alone, and a link is never followed.
    (void)::unlink(script.c_str());
    // The result of unlink is not looked at: whatever it could not remove makes O_EXCL fail here.
    // The file needs no execute bit, as the shell gets it as an argument.
    const int fd =
        ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_text(errno));
    std::string_view left = text;
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        // An interrupted write has stored nothing, so the same bytes are tried again. A short
        // write is carried on below: if 4 of 10 bytes were taken, the next pass offers the other
        // 6.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may set errno itself.
            const int e = errno;
            ::close(fd);
            return std::unexpected(errno_text(e));
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only on close, so its result decides whether the
    // script counts as written.
    if (::close(fd) != 0) return std::unexpected(errno_text(errno));
    return script;
}

std::expected<void, palvo_core::Message> spawn_handoff(const std::filesystem::path& folder,
                                                       std::string_view file_name,
                                                       std::string_view text,
                                                       const std::filesystem::path& sh) {
    using palvo_core::message::make;
    // The script is written and closed before the shell starts, so the shell cannot read a
    // half-written one.
    auto script = write_script(folder, file_name, text);
    if (!script) return std::unexpected(make("update-script-not-written", script.error()));
    auto started =
        palvo_core::runner::start_detached({.program = sh.native(), .args = {script->native()}});
    if (!started) return std::unexpected(make("update-not-started", system_text(started.error())));
    return {};
}

}  // namespace palvo_updater::handoff
