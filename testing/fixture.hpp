// Test fixtures: a temporary home with the program's folders pointed into it,
// file trees of given sizes and ages, and a recording fake runner.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runner.hpp"

namespace palvo_testing {

using std::filesystem::path;

// A temporary folder holding a home. While it lives, HOME, PALVO_CONFIG_DIR,
// PALVO_STATE_DIR and TMPDIR point into it; the destructor restores them and
// removes the folder (making unreadable folders readable first). The folder
// is open to others (0755), so that a child run as nobody can reach inside.
// A method the file system refuses throws std::runtime_error naming the path.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    [[nodiscard]] const path& root() const { return root_; }            // the temporary folder
    [[nodiscard]] path home() const { return root_ / "home"; }          // HOME
    [[nodiscard]] path config_dir() const { return root_ / "config"; }  // PALVO_CONFIG_DIR
    [[nodiscard]] path state_dir() const { return root_ / "state"; }    // PALVO_STATE_DIR
    [[nodiscard]] path tmp_dir() const { return root_ / "tmp"; }        // TMPDIR

    // A file of `size` bytes (parents made); relative paths are below home().
    path file(const path& rel, std::uintmax_t size = 0);
    // A file with the given text.
    path text_file(const path& rel, std::string_view content);
    // A folder (parents made).
    path dir(const path& rel);
    // A symbolic link at `rel` pointing to `target` (taken as it is).
    path link(const path& rel, const path& target);
    // Sets the modification and access times to `days` days ago.
    void age(const path& p, double days);

    // An absolute path: relative paths are taken below home().
    [[nodiscard]] path resolve(const path& rel) const;

  private:
    path root_;
    std::map<std::string, std::optional<std::string>> saved_env_;
};

// Puts `dir` first on PATH while it lives.
class PathPrepend {
  public:
    explicit PathPrepend(const path& dir);
    ~PathPrepend();
    PathPrepend(const PathPrepend&) = delete;
    PathPrepend& operator=(const PathPrepend&) = delete;

  private:
    std::optional<std::string> saved_;
};

// Sets (or, with none, removes) an environment variable while it lives.
class EnvOverride {
  public:
    EnvOverride(std::string name, const std::optional<std::string>& value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The file's bytes; empty when it is missing or cannot be read.
[[nodiscard]] std::string read_text(const path& p);
// True when something (a link too, whatever it points to) stands at `p`.
[[nodiscard]] bool present(const path& p);

// Sets or clears the immutable flag of `p` (not following a link): an
// immutable folder's entries cannot be removed, even by root. False when the
// file system or the rights do not allow it.
[[nodiscard]] bool set_immutable(const path& p, bool on);

// A small empty volume of its own (1 MiB) mounted on the folder `at` for the
// object's life (detached at the end even while in use); `mounted()` is false
// when this system or the rights do not allow it.
class ScratchVolume {
  public:
    // A tmpfs of `size` ("1m", "64m") on `at`.
    explicit ScratchVolume(path at, const std::string& size = "1m");
    // The folder `source` mounted a second time on `at` (a bind mount: the
    // same device through another mount) instead, for the object's life.
    struct BindOf {
        path source;
    };
    ScratchVolume(path at, const BindOf& bind);
    ~ScratchVolume();
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }

  private:
    path at_;
    bool mounted_ = false;
};

// Writes an executable shell script `dir/name` with the given body (after "#!/bin/sh").
path write_script(const path& dir, std::string_view name, std::string_view body);

// A runner that records every command and answers from canned replies.
class FakeRunner final : public palvo_core::runner::Runner {
  public:
    using Reply = palvo_core::Result<palvo_core::runner::Output>;
    // Replies to a program (matched by its name or by its full path) with a
    // fixed output; a program without a reply fails to start.
    void on(std::string program, std::string out, int exit_code = 0);
    // Replies through a function of the whole command.
    void on(std::string program, std::function<Reply(const palvo_core::runner::Command&)> reply);

    [[nodiscard]] Reply run(const palvo_core::runner::Command& command) override;
    // Every command run so far, as "program arg1 arg2 ...".
    [[nodiscard]] std::vector<std::string> calls() const;
    [[nodiscard]] std::vector<palvo_core::runner::Command> commands() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::function<Reply(const palvo_core::runner::Command&)>> replies_;
    std::vector<palvo_core::runner::Command> commands_;
};

// Runs `body` in a forked child that has dropped to uid and gid 65534, for
// tests of "permission denied" (the tests run as root). Returns the child's
// exit code (the body's result), or -1 when the child could not drop its
// rights, the body threw, or the child died of a signal. Blocks until it ends.
int run_as_nobody(const std::function<int()>& body);

}  // namespace palvo_testing
