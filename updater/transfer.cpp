// Transfers through the core's runner: curl's error output is read while it
// runs, the deadline is the runner's time limit, and the tick is its ticker.
#include "updater/transfer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/fd.hpp"
#include "core/runner.hpp"
#include "core/unicode.hpp"
#include "updater/system_text.hpp"
#include "updater/user_temp_folder.hpp"

namespace palvo_updater::transfer {

namespace {

using palvo_core::message::make;

// Fetches addresses into files by running curl as a child process, and provides the file helpers a
// download needs: a SHA-256 digest, the free space and a private folder. Both download and
// fetch_text go through Transfers::run, where curl writes to its standard output and a Receiver
// writes those pieces to the target, counting them against the limit. Cancelling, progress ticks
// and the outer deadline are handled by the runner while curl works. A file is kept after complete
// success alone; fetch_text reads its file back and then removes it too.
constexpr std::size_t kDigestBlock = 128 * 1024;

std::string errno_text(int errnum) { return palvo_core::error::IoError::from_errno(errnum).text(); }

// Two digits for each byte, the high half first: 0xA7 gives "a7".
std::string hex_lower(const unsigned char* bytes, std::size_t size) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

// A random (version 4) UUID in its 36-character lowercase form.
std::string random_uuid() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // The generator only fails when the system has no entropy to seed it.
        std::abort();
    }
    // The high half of byte 6 becomes the version 4, so 0xF3 turns into 0x43. In byte 8 the two
    // top bits become 10, the variant, so 0xF3 turns into 0xB3.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    const std::string hex = hex_lower(bytes.data(), bytes.size());
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// curl's exit code when the size announced by the server is past --max-filesize.
constexpr int kCurlFileTooLarge = 63;

// The file a transfer writes: what curl hands over is written here by us, so
// that nothing passes the size limit. Made afresh, never through a link.
class Receiver {
  public:
    Receiver(palvo_core::Fd file, std::uint64_t max_bytes)
        : file_(std::move(file)), max_bytes_(max_bytes) {}

    // Writes the piece unless it would take the file past its limit; false
    // (with `oversized` or the write's error noted) ends the transfer.
    bool take(std::string_view piece) {
        // A limit of 0 means none. Otherwise written_ never exceeds max_bytes_, so the subtraction
        // cannot wrap, as the sum of both sizes could. With a limit of 10 and 8 written, a piece
        // of 2 is taken, while one of 3 is refused whole.
        if (max_bytes_ > 0 && piece.size() > max_bytes_ - written_) {
            oversized_ = true;
            return false;
        }
        // A write may take just part of the piece, so the loop goes on with the rest. One
        // interrupted by a signal is repeated.
        while (!piece.empty()) {
            const ssize_t n = ::write(file_.get(), piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno; it is noted as EIO so that the loop ends
                // instead of spinning.
                write_error_ = n < 0 ? errno : EIO;
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
            written_ += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    [[nodiscard]] bool oversized() const { return oversized_; }
    [[nodiscard]] std::optional<int> write_error() const { return write_error_; }

  private:
    palvo_core::Fd file_;
    std::uint64_t max_bytes_;
    std::uint64_t written_ = 0;
    bool oversized_ = false;
    std::optional<int> write_error_;
};

// Removes the file at `path` when it goes, unless kept.
class RemoveUnlessKept {
  public:
    explicit RemoveUnlessKept(const std::filesystem::path& path) : path_(path) {}
    ~RemoveUnlessKept() {
        if (!kept_) (void)::unlink(path_.c_str());
    }
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    void keep() { kept_ = true; }

  private:
    // A reference and not a copy: the path has to outlive this object, so a temporary must not be
    // passed.
    const std::filesystem::path& path_;
    bool kept_ = false;
};

// curl's error text: its standard error trimmed, nothing when it is not UTF-8.
std::string curl_error_text(const std::string& err) {
    if (!palvo_core::unicode::is_valid_utf8(err)) return {};
    return std::string(palvo_core::unicode::trim(err));
}

}  // namespace

Transfers::Transfers(std::filesystem::path curl, Watch watch)
    : curl_(std::move(curl)), watch_(watch) {}

palvo_core::Message too_large(std::uint64_t max_bytes) {
    return make("update-too-large", std::to_string(max_bytes));
}

// Leaves the complete file at `target` or an error and no partial file. Whatever was at `target`
// is removed first, even when the transfer then fails. `tick` may be null.
std::expected<void, palvo_core::Message> Transfers::run(std::string_view url,
                                                        const std::filesystem::path& target,
                                                        std::chrono::seconds limit,
                                                        const std::function<void()>* tick,
                                                        const Bounds& bounds) const {
    std::error_code ec;
    // A folder that already exists is no error. Without a parent `ec` stays clear and the check
    // below passes.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        return std::unexpected(
            make("update-download-failed", palvo_core::error::IoError::from_error_code(ec).text()));
    }
    (void)::unlink(target.c_str());
    // Looked at before the file is made, so a transfer cancelled early starts no curl and creates
    // nothing.
    if (bounds.cancel && bounds.cancel->is_cancelled())
        return std::unexpected(make("update-download-cancelled"));
    // O_EXCL makes the open fail if something has appeared at the path since the unlink, links
    // included. O_CLOEXEC keeps the descriptor out of curl.
    palvo_core::Fd file(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return std::unexpected(make("update-download-failed", errno_text(errno)));
    // What was written goes with a failure: a partial file is of no use, and
    // a cancelled one must not stay behind.
    RemoveUnlessKept partial(target);
    // Made after `partial` and therefore destroyed before it: the descriptor goes first, then the
    // name is removed.
    Receiver receiver(std::move(file), bounds.max_bytes);

    // --fail turns an HTTP error into an exit code instead of saving the error page. --silent with
    // --show-error leaves error text as the content of standard error, which is reported below.
    // --location follows redirects.
    std::vector<std::string> args = {"--fail",     "--silent",   "--show-error",
                                     "--location", "--max-time", std::to_string(limit.count())};
    // curl refuses at once a size the server announces; one it does not
    // announce is bounded by the receiver, which ends curl before the piece
    // that would pass the limit is written.
    if (bounds.max_bytes > 0) {
        args.emplace_back("--max-filesize");
        args.push_back(std::to_string(bounds.max_bytes));
    }
    // "-" sends the body to standard output, from where out_sink passes it to the receiver.
    args.emplace_back("--output");
    args.emplace_back("-");
    args.emplace_back(url);

    // The runner gets a token of its own, because the caller's may be absent. `look` carries a
    // cancellation over at each tick.
    palvo_core::CancelToken stop;
    const std::function<void()> look = [&] {
        if (bounds.cancel && bounds.cancel->is_cancelled()) stop.cancel();
        // No progress is reported once the transfer is being stopped. fetch_text passes no tick.
        if (!stop.is_cancelled() && tick != nullptr && *tick) (*tick)();
    };
    // curl's own --max-time normally ends a slow transfer first, and the runner steps in when curl
    // itself hangs. With a limit of 30 s and a grace of 5 s that is after 35000 ms. The callbacks
    // refer to locals of this call, which is sound because the runner's result is awaited here.
    palvo_core::runner::Command command{
        .program = curl_.native(),
        .args = std::move(args),
        // The deadline is fixed at the start; a growing file does not move it.
        .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit + watch_.grace),
        .tick = palvo_core::runner::Ticker{.every = watch_.poll, .call = look},
        .cancel = stop,
        .out_sink = [&receiver](std::string_view piece) { return receiver.take(piece); },
    };

    auto ended = palvo_core::runner::system_runner().run(command);
    if (!ended)
        return std::unexpected(make("update-download-not-started", system_text(ended.error())));
    // The order of these checks matters: a refusal by the receiver also ends curl, so its cause
    // has to be asked for before the general outcomes. Exit code 63 counts just when a limit was
    // passed to curl.
    if (receiver.oversized() || (ended->exit_code == kCurlFileTooLarge && bounds.max_bytes > 0))
        return std::unexpected(too_large(bounds.max_bytes));
    if (const auto error = receiver.write_error())
        return std::unexpected(make("update-download-failed", errno_text(*error)));
    // The caller's token is asked again because it may have been set after the last tick. Even a
    // transfer that had finished then counts as cancelled, and its file is removed.
    if (ended->cancelled || (bounds.cancel && bounds.cancel->is_cancelled()))
        return std::unexpected(make("update-download-cancelled"));
    // Reached when the runner's deadline struck. If curl's --max-time ended it, curl exits with an
    // error text and the failure is reported further down.
    if (ended->timed_out)
        return std::unexpected(make("update-download-stalled", std::to_string(limit.count())));
    if (ended->success()) {
        // The one place where the file is kept; each earlier return removes it.
        partial.keep();
        return {};
    }
    if (std::string text = curl_error_text(ended->err); !text.empty())
        return std::unexpected(make("update-download-failed", std::move(text)));
    // Without usable error text the exit code stands in, or -1 when a signal ended curl.
    return std::unexpected(
        make("update-download-exit", std::to_string(ended->signal ? -1 : ended->exit_code)));
}

std::expected<void, palvo_core::Message> Transfers::download(std::string_view url,
                                                             const std::filesystem::path& target,
                                                             std::chrono::seconds limit,
                                                             const std::function<void()>& tick,
                                                             const Bounds& bounds) const {
    return run(url, target, limit, &tick, bounds);
}

std::expected<std::string, std::string> Transfers::fetch_text(std::string_view url,
                                                              const Bounds& bounds,
                                                              std::chrono::seconds limit) const {
    // The process id and a random UUID give each fetch a file of its own, so checks running at the
    // same time do not remove or overwrite each other's.
    const std::filesystem::path file =
        temp_folder() /
        ("palvo-manifest-" + std::to_string(::getpid()) + "-" + random_uuid() + ".json");
    // Gone on every return, the failed ones included.
    const RemoveUnlessKept temporary(file);
    // After a failure `run` has already removed the file, and the second removal finds nothing,
    // which is ignored.
    if (auto fetched = run(url, file, limit, nullptr, bounds); !fetched)
        return std::unexpected(palvo_core::message::english(fetched.error()));
    // Reads the whole file into memory; its size is bounded by bounds.max_bytes when that is not
    // 0.
    auto text = palvo_core::atomic_file::read(file);
    if (!text) return std::unexpected(system_text(text.error()));
    if (!palvo_core::unicode::is_valid_utf8(*text)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return std::move(*text);
}

// Reads the file in blocks, so its size does not matter for memory. The result is 64 lowercase
// digits; a manifest may write its digest in upper case, which a comparison has to allow for.
std::expected<std::string, std::string> sha256_of(const std::filesystem::path& file) {
    const palvo_core::Fd owned(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned.valid()) return std::unexpected(errno_text(errno));
    const int fd = owned.get();

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::string("SHA-256 is not available"));
    }
    std::vector<unsigned char> buffer(kDigestBlock);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is repeated; 0 bytes mean the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
            return std::unexpected(std::string("SHA-256 failed"));
        }
    }
    // The buffer fits the largest digest OpenSSL knows; `size` receives the real length, 32 for
    // SHA-256.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1)
        return std::unexpected(std::string("SHA-256 failed"));
    return hex_lower(digest.data(), size);
}

std::filesystem::path temp_folder() {
    // An empty TMPDIR counts as unset; it would otherwise give a path relative to the current
    // folder.
    if (const char* value = std::getenv("TMPDIR"); value != nullptr && *value != '\0') return value;
    return os::user_temp_folder().value_or("/tmp");
}

std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::unexpected(errno_text(errno));
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
    // before the multiplication because the fields can be 32 bits wide: 5,000,000 blocks of 4096
    // bytes are 20,480,000,000, which needs more.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

// Creates the folder or takes over an existing one, then examines what is really there. Missing
// parents get the default mode; just the last folder is made private.
std::expected<void, palvo_core::Message> make_private_folder(const std::filesystem::path& folder) {
    const std::string shown = palvo_core::unicode::lossy_utf8(folder.native());
    const auto failed = [&shown](std::string words) {
        return std::unexpected(make("update-folder-failed", shown, std::move(words)));
    };
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return failed(palvo_core::error::IoError::from_error_code(ec).text());
    // An existing entry is accepted for now, whatever it is; the checks below decide.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno_text(errno));

    struct stat st {};
    // lstat describes the entry itself, where stat would follow a link and report its target.
    if (::lstat(folder.c_str(), &st) != 0) return failed(errno_text(errno));
    if (S_ISLNK(st.st_mode)) return std::unexpected(make("update-folder-link", shown));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(make("update-folder-not-folder", shown));
    if (st.st_uid != ::geteuid()) return std::unexpected(make("update-folder-foreign", shown));
    // Narrows an existing folder, for example from 0755 to 0700, and restores bits that the umask
    // took from the mkdir. The mask 07777 includes the set-id and sticky bits, so 01700 is
    // corrected too.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return failed(errno_text(errno));
    return {};
}

std::expected<std::filesystem::path, palvo_core::Message> update_folder() {
    std::filesystem::path folder = temp_folder() / "Palvo Updates";
    // Repeated on each call, so a folder that was replaced or opened up in the meantime is noticed
    // before it is used.
    if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
    return folder;
}

}  // namespace palvo_updater::transfer
