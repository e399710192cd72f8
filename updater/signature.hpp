// The detached signature palvo-update.sig: strict Base64 and an Ed25519
// check of the manifest's exact bytes against the build's release key.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace palvo_updater::signature {

// Whether the manifest may be used, with the build's release key: true when
// its signature was verified, false when this build has no release key (the
// signature is then not looked at). Fails, in this order of checks, with
// "The configured release key is not 32 bytes of hex.", "The configured
// release key is not an ed25519 public key.", "This feed has no
// palvo-update.sig, but this build requires a signed manifest.", "The feed's
// signature is not valid base64: {}", "The feed's signature is malformed: {}"
// or "The manifest signature does not match the release key.". Pure.
[[nodiscard]] std::expected<bool, std::string> verify_manifest(
    std::string_view manifest_bytes, std::optional<std::string_view> signature_text);

// The same against a given key text (64 hexadecimal digits, white space around
// them ignored; empty: unsigned manifests accepted).
[[nodiscard]] std::expected<bool, std::string> verify_manifest_with(
    std::string_view release_key, std::string_view manifest_bytes,
    std::optional<std::string_view> signature_text);

// The bytes of canonical Base64 (RFC 4648 standard alphabet, "=" padding to a
// multiple of four, unused low bits of the last symbol zero). Fails with what
// is wrong and where.
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace palvo_updater::signature
