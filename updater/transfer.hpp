// Every byte the updater takes from the network: curl fetches one address
// under a deadline, we write what it hands over into one file up to its size
// limit, and the outcome becomes success or one message.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/message.hpp"
#include "core/progress.hpp"

namespace palvo_updater::transfer {

inline constexpr std::string_view kCurl = "/usr/bin/curl";
// The time limit of a text fetch (the manifest, its signature).
inline constexpr std::chrono::seconds kTextLimit{20};

// The most a release manifest and its signature may weigh.
inline constexpr std::uint64_t kManifestCap = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kSignatureCap = 4096;

// The English of "update-download-cancelled", which the page compares.
inline constexpr std::string_view kCancelled = "The download was cancelled.";

// What bounds a transfer besides its time limit.
struct Bounds {
    // The file may not grow past this many bytes: curl is told so
    // (--max-filesize, for a size the server announces), and the transfer
    // ends before a piece of curl's output that would pass it is written.
    std::uint64_t max_bytes = 0;
    // Once set, curl's process group is ended.
    std::optional<palvo_core::CancelToken> cancel{};
};

// "update-too-large" {max}: "The download exceeded {max} bytes and was stopped."
[[nodiscard]] palvo_core::Message too_large(std::uint64_t max_bytes);

// How a transfer is watched: curl is killed `grace` after its own time limit,
// and looked at (with the tick called) every `poll`.
struct Watch {
    std::chrono::seconds grace{10};
    std::chrono::milliseconds poll{250};
};

// Runs curl for transfers. The program and the watch are fixed when it is
// made; tests give a fake curl and short times.
class Transfers {
  public:
    explicit Transfers(std::filesystem::path curl = std::filesystem::path(kCurl), Watch watch = {});

    // Copies `url` into `target`: makes the target's folder, deletes what
    // stands at the target, creates it afresh (mode 0600, never through a
    // link), runs curl with --max-time `limit` writing to its standard
    // output, writes what curl hands over into the target, and calls `tick`
    // once per look while curl runs. Fails with a message:
    // "update-download-failed" {the system error's text of the folder, the
    // file or a write, or curl's own error text}, "update-download-not-started"
    // {the system's text}, "update-download-stalled" {limit in seconds} (curl
    // still ran `limit` plus the grace after its start), too_large's,
    // "update-download-cancelled" (English kCancelled) or
    // "update-download-exit" {curl's exit code, -1 for a signal}; a failed
    // transfer removes what was written. Blocks for the whole transfer.
    [[nodiscard]] std::expected<void, palvo_core::Message> download(
        std::string_view url, const std::filesystem::path& target, std::chrono::seconds limit,
        const std::function<void()>& tick, const Bounds& bounds) const;

    // The text at `url`, fetched within `limit` through a temporary file
    // "palvo-manifest-{pid}-{uuid}.json" of the temporary folder, exactly as
    // served. The file is gone when the call returns, whatever it answers:
    // the English of download's failures, the system's text of the read, or
    // "stream did not contain valid UTF-8" for text that is not UTF-8.
    // Blocks for the whole transfer.
    [[nodiscard]] std::expected<std::string, std::string> fetch_text(
        std::string_view url, const Bounds& bounds, std::chrono::seconds limit = kTextLimit) const;

  private:
    [[nodiscard]] std::expected<void, palvo_core::Message> run(std::string_view url,
                                                               const std::filesystem::path& target,
                                                               std::chrono::seconds limit,
                                                               const std::function<void()>* tick,
                                                               const Bounds& bounds) const;

    std::filesystem::path curl_;
    Watch watch_;
};

// The SHA-256 digest of a file's contents as 64 lowercase hexadecimal
// digits, read in blocks of 128 KiB. Fails with the system error's text. Blocks.
[[nodiscard]] std::expected<std::string, std::string> sha256_of(const std::filesystem::path& file);

// The system's temporary folder: TMPDIR when set and not empty, else the
// per-user temporary folder the system reports, else /tmp.
[[nodiscard]] std::filesystem::path temp_folder();

// The folder "Palvo Updates" of the temporary folder, made private to this
// user: created with mode 0700 (the temporary folder first when missing),
// narrowed to 0700 when it is ours and open to others, and refused when it is
// a symbolic link ("update-folder-link" {folder}), not a folder
// ("update-folder-not-folder" {folder}) or owned by another user
// ("update-folder-foreign" {folder}), since whoever controls it could swap a
// verified download; a system error is "update-folder-failed" {folder, the
// system's text}. Blocks.
[[nodiscard]] std::expected<std::filesystem::path, palvo_core::Message> update_folder();
// The bytes free to this user on the volume that holds `folder`. Fails with
// the system error's text. Blocks.
[[nodiscard]] std::expected<std::uint64_t, std::string> free_bytes(
    const std::filesystem::path& folder);
// The same checks for a given folder.
[[nodiscard]] std::expected<void, palvo_core::Message> make_private_folder(
    const std::filesystem::path& folder);

}  // namespace palvo_updater::transfer
