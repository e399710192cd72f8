// Manifest signatures: Ed25519 and the curve arithmetic of the key check come
// from OpenSSL; the strict form adds the refusal of small-order points.
#include "updater/signature.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "core/unicode.hpp"
#include "updater/build_settings.hpp"

namespace palvo_updater::signature {

namespace {

using Bytes32 = std::array<unsigned char, 32>;

// verify_manifest_with has three outcomes: true for a verified signature, false when no release
// key is configured, and an error text for everything else, so callers must not read a present
// value as "signed". The key is checked before the signature is looked at, and a bad key is
// therefore reported whatever the feed holds. The signature text then passes through
// decode_base64, a length check, the small-order test and finally OpenSSL. The helpers clear
// OpenSSL's error queue, so their failures do not show up in later calls on the same thread.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These deleters let unique_ptr own OpenSSL's C objects, so each early return below frees what was
// already allocated.
struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first pair of digits becomes byte 0, with the high digit first: "1f" gives 1 * 16 + 15 = 31.
// The length is tested first, which keeps the indexing in range.
std::optional<Bytes32> key_bytes(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    Bytes32 out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return out;
}

// True when the 32 bytes are the canonical encoding of a point of
// edwards25519: y below p = 2^255 - 19 (the top bit holds the sign of x), and
// x^2 = (y^2 - 1) / (d y^2 + 1) with d = -121665/121666 has a root whose
// sign can be the one given (x = 0 has no negative form).
bool is_curve_point(const Bytes32& encoded) {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn p(BN_new()), d(BN_new()), y(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new()),
        t(BN_new());
    // A failed allocation counts as "not a point", so running out of memory refuses the key rather
    // than accepting it.
    if (!ctx || !p || !d || !y || !y2 || !u || !v || !x2 || !t) return false;
    Bytes32 y_bytes = encoded;
    const bool negative = (y_bytes[31] & 0x80) != 0;
    // The sign bit is saved and then cleared, since y must be compared with p as a 255-bit number.
    // BN_lebin2bn reads the bytes lowest first, which is why the sign sits in byte 31.
    y_bytes[31] &= 0x7F;
    bool ok = BN_set_word(p.get(), 1) == 1 && BN_lshift(p.get(), p.get(), 255) == 1 &&
              BN_sub_word(p.get(), 19) == 1 &&
              BN_lebin2bn(y_bytes.data(), 32, y.get()) != nullptr && BN_cmp(y.get(), p.get()) < 0;
    // d = -121665 * 121666^-1 mod p
    ok = ok && BN_set_word(t.get(), 121666) == 1 &&
         BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) != nullptr &&
         BN_set_word(t.get(), 121665) == 1 &&
         BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) == 1 &&
         BN_sub(d.get(), p.get(), d.get()) == 1;
    // u is y^2 - 1 and v is d y^2 + 1, then v is replaced by its inverse and x2 = u * v. t holds 1
    // throughout this chain. Each step runs only if those before it succeeded, so no half-computed
    // number is used.
    ok = ok && BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) == 1 && BN_one(t.get()) == 1 &&
         BN_mod_sub(u.get(), y2.get(), t.get(), p.get(), ctx.get()) == 1 &&
         BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) == 1 &&
         BN_mod_add(v.get(), v.get(), t.get(), p.get(), ctx.get()) == 1 &&
         BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) != nullptr &&
         BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()) == 1;
    // x is 0 when y^2 = 1, that is for y = 1 or y = p - 1. Zero equals its own negative, so a set
    // sign bit would be a second encoding of the same point and is refused.
    if (ok && BN_is_zero(x2.get())) {
        ok = !negative;
    } else if (ok) {
        // BN_mod_sqrt gives null when x2 has no square root modulo p. When a root x exists, p - x
        // is one too and has the other parity, so either sign bit is possible and needs no test.
        Bn x(BN_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get()));
        ok = x != nullptr;
    }
    ERR_clear_error();
    return ok;
}

// The encodings of the eight points of order dividing 8, whose signatures
// prove nothing: y = 0 (order 4), 1 (order 1), p - 1 (order 2), the two y of
// the points of order 8, and the encodings p and p + 1 of 0 and 1. Compared
// without the sign bit.
bool has_small_order(const unsigned char* encoded) {
    static constexpr std::array<std::string_view, 7> kSmallOrder = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    for (const std::string_view hex : kSmallOrder) {
        // Each listed string has 64 hexadecimal digits, so key_bytes always yields a value and the
        // dereference below needs no check. A new entry must keep that length.
        const auto listed = key_bytes(hex);
        bool same = true;
        for (std::size_t i = 0; i < 32 && same; ++i) {
            // Only byte 31 is masked, which lets one list entry match a point and its negative.
            const unsigned char byte = i == 31 ? encoded[i] & 0x7F : encoded[i];
            same = byte == (*listed)[i];
        }
        if (same) return true;
    }
    return false;
}

// Ed25519 does its own hashing, so no digest is named and the whole message goes in through the
// one-shot call. OpenSSL may answer 0 or a negative number on failure, hence the comparison with
// exactly 1.
bool ed25519_verify(const Bytes32& key, std::string_view message, const std::string& signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // OpenSSL refuses a scalar S at or above the group order and compares R
    // byte for byte, so only canonical signatures pass.
    const bool ok =
        pkey && ctx &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) == 1;
    ERR_clear_error();
    return ok;
}

// Names a character for an error text. Anything but visible ASCII is shown as a number, so a line
// break at offset 4 reads "byte 10 at offset 4". The caller must pass an offset inside the text.
std::string symbol_at(std::string_view text, std::size_t offset) {
    const auto c = static_cast<unsigned char>(text[offset]);
    std::string shown = c >= 0x21 && c < 0x7F ? "'" + std::string(1, text[offset]) + "'"
                                              : "byte " + std::to_string(c);
    return shown + " at offset " + std::to_string(offset);
}

}  // namespace

// Strict decoding: the checks before EVP_DecodeBlock are there because it tolerates surrounding
// white space and does not report padding. For "TQ==", padding is 2 and Q has value 16, whose low
// four bits are zero; three bytes are decoded, two are dropped, and "M" remains. "TR==" is
// refused, as R is 17 and has a low bit set.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            // Padding fills only the end of the last group of four.
            if (i + 2 < text.size() || (i + 2 == text.size() && text[i + 1] != '=')) {
                return std::unexpected("invalid padding at offset " + std::to_string(i));
            }
            // A group needs two symbols before it holds a full byte, so '=' may stand only in its
            // third or fourth place. "ABCD=" passes the test above but fails here, at offset 4.
            if (i % 4 < 2) return std::unexpected("invalid padding at offset " + std::to_string(i));
            ++padding;
        } else if (kAlphabet.find(text[i]) == std::string_view::npos) {
            return std::unexpected("invalid symbol " + symbol_at(text, i));
        }
    }
    if (text.size() % 4 != 0) {
        return std::unexpected("invalid length " + std::to_string(text.size()) +
                               ", not a multiple of 4");
    }
    if (padding > 0) {
        // The symbol before the padding carries bits past the data's end; they must be zero.
        const std::size_t last = text.size() - padding - 1;
        const auto value = kAlphabet.find(text[last]);
        // With two '=' the last symbol supplies 2 of its 6 bits, which leaves four unused (0x0F);
        // with one it supplies 4, which leaves two (0x03).
        const std::size_t unused_mask = padding == 2 ? 0x0F : 0x03;
        if ((value & unused_mask) != 0)
            return std::unexpected("invalid last symbol " + symbol_at(text, last));
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0) return std::unexpected(std::string("undecodable text"));
    // EVP_DecodeBlock counts three bytes for each group and writes zero bytes for the padding, so
    // these are cut off here.
    out.resize(static_cast<std::size_t>(decoded) - padding);
    return out;
}

std::expected<bool, std::string> verify_manifest_with(
    std::string_view release_key, std::string_view manifest_bytes,
    std::optional<std::string_view> signature_text) {
    const std::string_view key_text = palvo_core::unicode::trim(release_key);
    // Answers false before the signature is looked at: without a key, even a feed that has a
    // signature counts as unsigned.
    if (key_text.empty()) return false;
    const auto key = key_bytes(key_text);
    if (!key)
        return std::unexpected(std::string("The configured release key is not 32 bytes of hex."));
    if (!is_curve_point(*key)) {
        return std::unexpected(
            std::string("The configured release key is not an ed25519 public key."));
    }
    // A missing signature is an error only from here on, once a usable key is configured.
    if (!signature_text) {
        return std::unexpected(std::string(
            "This feed has no palvo-update.sig, but this build requires a signed manifest."));
    }
    const auto signature = decode_base64(palvo_core::unicode::trim(*signature_text));
    if (!signature)
        return std::unexpected("The feed's signature is not valid base64: " + signature.error());
    if (signature->size() != 64) {
        return std::unexpected("The feed's signature is malformed: expected 64 bytes, found " +
                               std::to_string(signature->size()));
    }
    // An Ed25519 signature is the 32-byte point R followed by the 32-byte scalar S, so r points at
    // R. The length check above keeps the 32 bytes read from it in bounds.
    const auto* r = reinterpret_cast<const unsigned char*>(signature->data());
    // The small-order tests are separate from is_curve_point because such points do lie on the
    // curve and can pass it. All three refusals share one message.
    if (has_small_order(key->data()) || has_small_order(r) ||
        !ed25519_verify(*key, manifest_bytes, *signature)) {
        return std::unexpected(
            std::string("The manifest signature does not match the release key."));
    }
    return true;
}

// Binds the check to the key of this build; verify_manifest_with takes the key as an argument for
// callers that supply their own.
std::expected<bool, std::string> verify_manifest(std::string_view manifest_bytes,
                                                 std::optional<std::string_view> signature_text) {
    return verify_manifest_with(build_settings::release_key(), manifest_bytes, signature_text);
}

}  // namespace palvo_updater::signature
