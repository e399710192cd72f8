// Messages and classification of the core's error type.
#include "core/error.hpp"

#include <cerrno>

#include "core/paths.hpp"

namespace palvo_core::error {

std::string errno_text(int errnum) { return std::generic_category().message(errnum); }

// An empty custom_ is what marks an error as coming from errno.
IoError IoError::from_errno(int errnum) {
    IoError e;
    e.errnum_ = errnum;
    return e;
}

// The message must not be empty, or the error would be taken for an errno one by the tests below.
IoError IoError::custom(std::string message) {
    IoError e;
    e.custom_ = std::move(message);
    return e;
}

// Only these two categories carry numbers that can be read as errno. A number from another
// category could be mistaken for an unrelated system error, so just its text is kept.
IoError IoError::from_error_code(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return from_errno(code.value());
    }
    return custom(code.message());
}

// custom_ is checked first in these tests because errnum_ says nothing about an error made from a
// message.
bool IoError::is_not_found() const { return custom_.empty() && errnum_ == ENOENT; }

bool IoError::is_permission_denied() const {
    return custom_.empty() && (errnum_ == EACCES || errnum_ == EPERM);
}

bool IoError::is_read_only_volume() const { return custom_.empty() && errnum_ == EROFS; }

// The number follows the system's text, so ENOENT, which is 2, ends in "(os error 2)".
std::string IoError::text() const {
    if (!custom_.empty()) return custom_;
    return errno_text(errnum_) + " (os error " + std::to_string(errnum_) + ")";
}

// EACCES and EPERM change the kind to PermissionDenied, while io_ still holds the exact errno. A
// read-only volume (EROFS) stays Io, which is why is_refusal has to ask for it separately.
PalvoError PalvoError::io(const std::filesystem::path& path, IoError io) {
    if (io.is_permission_denied()) {
        PalvoError e = permission_denied(path);
        e.io_ = std::move(io);
        return e;
    }
    PalvoError e;
    e.kind_ = ErrorKind::Io;
    e.path_ = path;
    e.io_ = std::move(io);
    return e;
}

PalvoError PalvoError::io_errno(const std::filesystem::path& path, int errnum) {
    return io(path, IoError::from_errno(errnum));
}

// The same refusal is kept in two forms: the reason is the English that message() prints, and the
// refusal is the coded form that coded() passes on.
PalvoError PalvoError::safety(const std::filesystem::path& path, std::string reason,
                              message::Message refusal) {
    PalvoError e;
    e.refusal_ = std::move(refusal);
    e.kind_ = ErrorKind::Safety;
    e.path_ = path;
    e.text_ = std::move(reason);
    return e;
}

PalvoError PalvoError::permission_denied(const std::filesystem::path& path) {
    PalvoError e;
    e.kind_ = ErrorKind::PermissionDenied;
    e.path_ = path;
    return e;
}

PalvoError PalvoError::nothing_to_do() {
    PalvoError e;
    e.kind_ = ErrorKind::NothingToDo;
    return e;
}

PalvoError PalvoError::cancelled() {
    PalvoError e;
    e.kind_ = ErrorKind::Cancelled;
    return e;
}

PalvoError PalvoError::other(std::string text) {
    PalvoError e;
    e.kind_ = ErrorKind::Other;
    e.text_ = std::move(text);
    return e;
}

// The cause is stored for callers to inspect but is not added to the text, so message() shows the
// text alone.
PalvoError PalvoError::other(std::string text, IoError cause) {
    PalvoError e = other(std::move(text));
    e.io_ = std::move(cause);
    return e;
}

PalvoError PalvoError::said(message::Message said) {
    // The English text has to be made before the next line moves the message away.
    PalvoError e = other(message::english(said));
    e.refusal_ = std::move(said);
    return e;
}

// Returns a copy and leaves this error alone. A denial given for anything but a refusal is
// dropped, so message() and coded() can let a known denial outrank the kind.
PalvoError PalvoError::because(Denial denial) const {
    PalvoError e = *this;
    if (is_refusal()) e.denial_ = denial;
    return e;
}

bool PalvoError::is_refusal() const {
    return kind_ == ErrorKind::PermissionDenied ||
           (kind_ == ErrorKind::Io && io_.is_read_only_volume());
}

// Only an Io error for something that does not exist is passed over; other kinds count,
// cancellation included.
bool PalvoError::is_noteworthy() const { return !(kind_ == ErrorKind::Io && io_.is_not_found()); }

std::string PalvoError::message() const {
    switch (kind_) {
        case ErrorKind::Io:
            // A known denial takes its English from coded(), so the two forms agree. This cannot
            // loop, because coded() returns before its own switch when the denial is known.
            if (denial_ != Denial::Unknown) return message::english(coded());
            return "io error while accessing " + paths::display(path_) + ": " + io_.text();
        case ErrorKind::Safety:
            return "path refused by safety policy: " + paths::display(path_) + " (" + text_ + ")";
        case ErrorKind::NothingToDo:
            return "nothing to do";
        case ErrorKind::Cancelled:
            return "operation cancelled";
        case ErrorKind::PermissionDenied:
            if (denial_ != Denial::Unknown) return message::english(coded());
            return "permission denied for " + paths::display(path_) + " \u2014 " + kPermissionHint;
        case ErrorKind::Other:
            return text_;
    }
    return text_;
}

namespace {

// The code that says a refusal's cause and what to do about it.
std::string_view denial_code(Denial denial) {
    switch (denial) {
        case Denial::Locked:
            return "denied-locked";
        case Denial::OtherOwner:
            return "denied-other-owner";
        case Denial::ReadOnly:
            return "denied-read-only";
        case Denial::NotSearchable:
            return "denied-not-searchable";
        case Denial::NotReadable:
            return "denied-not-readable";
        case Denial::ReadOnlyVolume:
            return "denied-read-only-volume";
        case Denial::System:
            return "denied-by-system";
        case Denial::Unknown:
            break;
    }
    return {};
}

}  // namespace

// A known denial comes first, then the kind. Whatever has no code of its own ends as "failed" with
// the English text as its argument.
message::Message PalvoError::coded() const {
    if (denial_ != Denial::Unknown)
        return message::make(denial_code(denial_), paths::pretty(path_));
    switch (kind_) {
        case ErrorKind::Io:
            return message::make("io-error", paths::display(path_), io_.text());
        case ErrorKind::Safety: {
            message::Message out = message::make("refused-path", paths::display(path_));
            // Without a coded reason the whole English sentence is sent instead. Calling message()
            // from here is no loop, since its Safety case does not come back to coded().
            if (refusal_.code.empty()) return message::make("failed", message());
            // The inner refusal is flattened into the arguments: path first, then its code, then
            // its own arguments. A refusal with two arguments thus gives four, and a reader must
            // rely on that order.
            out.args.push_back(refusal_.code);
            out.args.insert(out.args.end(), refusal_.args.begin(), refusal_.args.end());
            return out;
        }
        case ErrorKind::NothingToDo:
            return message::make("nothing-to-do");
        case ErrorKind::Cancelled:
            return message::make("cancelled");
        case ErrorKind::PermissionDenied:
            return message::make("permission-denied", paths::display(path_));
        case ErrorKind::Other:
            // Errors made by said() give back their original message here; those made by other()
            // have no code and fall through to "failed".
            if (!refusal_.code.empty()) return refusal_;
            break;
    }
    return message::make("failed", text_);
}

}  // namespace palvo_core::error
