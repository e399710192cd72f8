// The one error type of the core, the engine and the platform layer.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/message.hpp"

namespace palvo_core::error {

// The system's description of an errno value ("No such file or directory"),
// without the number. The one errno text of the program; never fails.
[[nodiscard]] std::string errno_text(int errnum);

// An operating-system input/output error: an errno value, or a message of its own.
class IoError {
  public:
    // The error of an errno value (ENOENT, EACCES, ...).
    static IoError from_errno(int errnum);
    // An error that carries a message of its own instead of an errno value.
    static IoError custom(std::string message);
    // The error from a std::error_code (system or generic category).
    static IoError from_error_code(const std::error_code& code);

    [[nodiscard]] int errnum() const { return errnum_; }
    [[nodiscard]] bool is_not_found() const;
    [[nodiscard]] bool is_permission_denied() const;
    [[nodiscard]] bool is_read_only_volume() const;  // EROFS
    // "No such file or directory (os error 2)", or the custom message.
    [[nodiscard]] std::string text() const;

  private:
    int errnum_ = 0;
    std::string custom_;
};

enum class ErrorKind { Io, Safety, NothingToDo, Cancelled, PermissionDenied, Other };

// Why the system refused a change, as far as it was found out: not asked
// (Unknown), the entry or its folder is locked (the immutable or append-only
// flag), it belongs to another user, a folder of the user's own is read-only,
// cannot be searched (no x in its mode) or cannot be read (no r), it lies on
// a volume mounted read-only, or none of these, so the system's own rules (on
// macOS, privacy protection without Full Disk Access).
enum class Denial {
    Unknown,
    Locked,
    OtherOwner,
    ReadOnly,
    NotSearchable,
    NotReadable,
    ReadOnlyVolume,
    System
};

// A hard failure with a fixed English message per kind.
class PalvoError {
  public:
    // Io with the path, or PermissionDenied when the error is EACCES or EPERM.
    static PalvoError io(const std::filesystem::path& path, IoError io);
    // Shorthand for io(path, IoError::from_errno(errnum)).
    static PalvoError io_errno(const std::filesystem::path& path, int errnum);
    // `refusal` is the reason as a message (an item's note: "volume-root", ...).
    static PalvoError safety(const std::filesystem::path& path, std::string reason,
                             message::Message refusal = {});
    static PalvoError permission_denied(const std::filesystem::path& path);
    static PalvoError nothing_to_do();
    static PalvoError cancelled();
    static PalvoError other(std::string text);
    // Other with the system error that caused it kept for callers that word
    // their own message; the message is still `text`.
    static PalvoError other(std::string text, IoError cause);
    // Other told as `said` (its English is the text).
    static PalvoError said(message::Message said);

    [[nodiscard]] ErrorKind kind() const { return kind_; }
    // The path of Io, Safety and PermissionDenied; empty otherwise.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The reason of Safety, or the text of Other; empty otherwise.
    [[nodiscard]] const std::string& text() const { return text_; }
    // The input/output error of Io, of PermissionDenied made by io(), and the
    // cause given to Other; errnum() 0 otherwise.
    [[nodiscard]] const IoError& io_error() const { return io_; }
    // False only for an Io error of the not-found kind.
    [[nodiscard]] bool is_noteworthy() const;
    // The display form: "io error while accessing /x: ...", "nothing to do", ...
    [[nodiscard]] std::string message() const;
    // The reason of Safety as a message; an empty code otherwise.
    [[nodiscard]] const message::Message& refusal() const { return refusal_; }
    // The cause of a PermissionDenied; Unknown for every other kind.
    [[nodiscard]] Denial denial() const { return denial_; }
    // This error with the cause of its refusal found where it happened; only
    // a PermissionDenied and an Io error of a read-only volume (EROFS) take one,
    // any other error stays as it is.
    [[nodiscard]] PalvoError because(Denial denial) const;
    // True when `because` would give this error a cause.
    [[nodiscard]] bool is_refusal() const;
    // The error as a message for the window: "io-error" {path, the system's
    // words}, "permission-denied" {path}, "refused-path" {path, the refusal's
    // code and values}, "nothing-to-do", "cancelled", "failed" {text}; a
    // refusal whose cause is known says it and what to do instead, the path
    // written with "~": "denied-locked", "denied-other-owner",
    // "denied-read-only", "denied-not-searchable", "denied-not-readable",
    // "denied-read-only-volume", "denied-by-system" {path}.
    [[nodiscard]] message::Message coded() const;

    friend bool operator==(const PalvoError& a, const PalvoError& b) {
        return a.message() == b.message() && a.kind_ == b.kind_;
    }

  private:
    ErrorKind kind_ = ErrorKind::Other;
    std::filesystem::path path_;
    std::string text_;
    IoError io_;
    message::Message refusal_;
    Denial denial_ = Denial::Unknown;
};

// What a permission error advises, in words the window can follow: nothing
// here is a command to type.
inline constexpr const char* kPermissionHint =
    "Palvo may need Full Disk Access (see Settings), or it belongs to another user";

}  // namespace palvo_core::error

namespace palvo_core {
using error::PalvoError;
template <class T>
using Result = std::expected<T, PalvoError>;
// Shorthand for returning a failure: `return fail(PalvoError::cancelled());`.
inline std::unexpected<PalvoError> fail(PalvoError e) { return std::unexpected(std::move(e)); }
}  // namespace palvo_core
