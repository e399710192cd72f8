// Manifest signatures against a key pair made here, and strict Base64.
#include "updater/signature.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "testing/test_keys.hpp"

namespace palvo_updater::signature {
namespace {

using testing_keys::KeyPair;

// Runs manifest verification and the Base64 reader over accepted and refused input. A table drives
// verify_manifest_with through variations of one signed manifest, with the key, the bytes and the
// signature text changed in turn, and compares the whole answer, error text included. Hand-built
// signatures then probe Ed25519 inputs that a loose verifier would let pass. The remaining tests
// cover the entry point that uses the build's own key and decode_base64 by itself.
const std::string kManifest = "{\n  \"schema\": 1,\n  \"version\": \"0.2.0\"\n}";
constexpr const char* kNotMatching = "The manifest signature does not match the release key.";

// One row of the table: three inputs and the exact answer. An absent signature (nullopt) and an
// empty one ("") are different inputs with different errors, hence the optional.
struct Case {
    std::string name;
    std::string key;
    std::string bytes;
    std::optional<std::string> signature;
    std::expected<bool, std::string> answer;
};

TEST(Signature, VerifiesTheExactBytesAgainstTheReleaseKey) {
    const KeyPair keys;
    const std::string good = keys.sign_base64(kManifest);
    std::string changed = kManifest;
    // Index 5 is the 's' of "schema": the brace, the newline, two spaces and the quote take 0 to
    // 4. The length stays the same, so just the content differs.
    changed[5] = 'X';
    std::string crlf;
    // Each of the three newlines becomes two bytes, as a server that rewrites line ends would send
    // them. The text means the same as JSON, but the signature covers bytes.
    for (const char c : kManifest) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // 63 bytes encode to 84 symbols without padding, so this is valid Base64 and gets as far as
    // the length check on the decoded signature.
    const std::string short_signature = testing_keys::base64(keys.sign(kManifest).substr(0, 63));
    const auto fail = [](std::string m) -> std::expected<bool, std::string> {
        return std::unexpected(std::move(m));
    };

    // A 64-byte signature encodes to 88 characters: 86 symbols and "==". Dropping one character
    // gives the length 87, and the last symbol sits at offset 85, where 'B' (value 1) sets one of
    // the four unused bits. The row with a line break is 89 characters long yet expects the symbol
    // error, so a foreign symbol must be reported before a wrong length.
    const std::vector<Case> cases = {
        {"valid", keys.public_hex(), kManifest, good, true},
        {"key in upper case with spaces", "  " + testing_keys::upper(keys.public_hex()) + "\n",
         kManifest, good, true},
        {"one byte changed", keys.public_hex(), changed, good, fail(kNotMatching)},
        {"served with CRLF", keys.public_hex(), crlf, good, fail(kNotMatching)},
        {"signed and served with CRLF", keys.public_hex(), crlf, keys.sign_base64(crlf), true},
        {"a newline after the manifest", keys.public_hex(), kManifest + "\n", good,
         fail(kNotMatching)},
        {"newlines around the signature", keys.public_hex(), kManifest, "\n" + good + "\r\n", true},
        {"another key's signature", KeyPair().public_hex(), kManifest, good, fail(kNotMatching)},
        {"padding missing", keys.public_hex(), kManifest, good.substr(0, good.size() - 1),
         fail("The feed's signature is not valid base64: invalid length 87, not a multiple of 4")},
        {"padding inside", keys.public_hex(), kManifest, "AA==" + good,
         fail("The feed's signature is not valid base64: invalid padding at offset 2")},
        {"spare bits set", keys.public_hex(), kManifest, good.substr(0, good.size() - 3) + "B==",
         fail("The feed's signature is not valid base64: invalid last symbol 'B' at offset 85")},
        {"a foreign symbol", keys.public_hex(), kManifest, "*" + good.substr(1),
         fail("The feed's signature is not valid base64: invalid symbol '*' at offset 0")},
        {"a line break inside", keys.public_hex(), kManifest,
         good.substr(0, 40) + "\n" + good.substr(40),
         fail("The feed's signature is not valid base64: invalid symbol byte 10 at offset 40")},
        {"63 bytes", keys.public_hex(), kManifest, short_signature,
         fail("The feed's signature is malformed: expected 64 bytes, found 63")},
        {"empty signature", keys.public_hex(), kManifest, "",
         fail("The feed's signature is malformed: expected 64 bytes, found 0")},
        {"no signature with a key", keys.public_hex(), kManifest, std::nullopt,
         fail("This feed has no palvo-update.sig, but this build requires a signed manifest.")},
        {"no key, no signature", "", kManifest, std::nullopt, false},
        {"no key, a valid signature", " \n", kManifest, good, false},
        {"no key, a garbage signature", "", kManifest, "%%%", false},
        {"key of 63 digits", keys.public_hex().substr(1), kManifest, good,
         fail("The configured release key is not 32 bytes of hex.")},
        {"key with g", "g" + keys.public_hex().substr(1), kManifest, good,
         fail("The configured release key is not 32 bytes of hex.")},
        // y = 2 solves no x; y = 2^255 - 1 is beyond the field; x = 0 has no negative form.
        {"key off the curve", "02" + std::string(62, '0'), kManifest, good,
         fail("The configured release key is not an ed25519 public key.")},
        {"key beyond the field", std::string(62, 'f') + "7f", kManifest, good,
         fail("The configured release key is not an ed25519 public key.")},
        {"negative zero x", "01" + std::string(60, '0') + "80", kManifest, good,
         fail("The configured release key is not an ed25519 public key.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view borrows the row's string, which lives in `cases` beyond the call.
        const auto answer = verify_manifest_with(
            c.key, c.bytes,
            c.signature ? std::optional<std::string_view>(*c.signature) : std::nullopt);
        // Compares the value or the error text, so a refusal for the wrong reason fails too.
        EXPECT_EQ(answer, c.answer);
    }
}

// Both signatures have the right length and valid Base64, so the refusal has to come from the
// Ed25519 check itself and carry the mismatch text.
TEST(Signature, SmallOrderKeysAndNonCanonicalScalarsAreRefused) {
    // With the neutral point as key, R = the neutral point and S = 0 satisfy
    // the plain equation [S]B = R + [k]A for every message.
    const std::string neutral = "01" + std::string(62, '0');
    // The first 32 bytes are R, the neutral point written as y = 1 in little-endian order; the
    // other 32 are S = 0. With A neutral as well, both sides of the equation are the neutral point
    // whatever k is.
    const std::string forged = testing_keys::base64(std::string("\x01", 1) + std::string(63, '\0'));
    EXPECT_EQ(verify_manifest_with(neutral, kManifest, forged),
              std::unexpected(std::string(kNotMatching)));

    // A signature whose S is raised by the group order L checks out in the
    // loose form only.
    const KeyPair keys;
    // Bytes 0 to 31 hold R and stay as they are; bytes 32 to 63 hold S, little-endian like kOrder,
    // so the addition runs from the lowest byte up.
    std::string signature = keys.sign(kManifest);
    static constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed. A sum is
        // at most 255 + 255 + 1 = 511, so the carry is 0 or 1. S starts below L, so S + L stays
        // below 2^254 and no carry is lost after the last byte.
        const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + kOrder[i] + carry;
        signature[32 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    EXPECT_EQ(verify_manifest_with(keys.public_hex(), kManifest, testing_keys::base64(signature)),
              std::unexpected(std::string(kNotMatching)));
}

// Holds for a build configured without a release key; one with a key would answer both calls with
// an error. The second call shows that the signature is not even decoded then.
TEST(Signature, TheDefaultBuildAcceptsManifestsUnsigned) {
    EXPECT_EQ(verify_manifest(kManifest, std::nullopt), false);
    EXPECT_EQ(verify_manifest(kManifest, "garbage"), false);
}

TEST(Signature, Base64IsReadStrictly) {
    EXPECT_EQ(decode_base64(""), "");
    EXPECT_EQ(decode_base64("Zg=="), "f");
    EXPECT_EQ(decode_base64("Zm8="), "fo");
    EXPECT_EQ(decode_base64("Zm9v"), "foo");
    // The symbols 62, 63, 62, 63 give the bits 111110 111111 111110 111111, which regroup into the
    // bytes fb ff bf.
    EXPECT_EQ(decode_base64("+/+/"), "\xfb\xff\xbf");
    // In "Zh==" and "Zm9=" the last symbol has unused bits set: 'h' is 33, where 'g' is 32. "Z==="
    // holds six bits, too few for a byte, and '-' and '_' belong to the URL alphabet. The trailing
    // newline is refused here although the table accepts newlines around a signature, so trimming
    // is the verifier's work and not the decoder's.
    for (const std::string bad :
         {"Zh==", "Zm9=", "Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm_v"}) {
        EXPECT_FALSE(decode_base64(bad)) << bad;
    }
}

}  // namespace
}  // namespace palvo_updater::signature
