// Test-only: Ed25519 key pairs made with OpenSSL, and signatures by them.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace palvo_updater::testing_keys {

// Generates a fresh Ed25519 pair per object and gives out the public half as lowercase hex and
// signatures as raw bytes or base64; the private key stays inside the object. Failures in
// OpenSSL's key calls throw.
inline std::string base64(std::string_view bytes) {
    // Four characters for each three bytes begun, plus the NUL that EVP_EncodeBlock appends: a
    // 64-byte signature needs 4 * 22 + 1 = 89, and the resize below cuts it to 88.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline std::string upper(std::string text) {
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return text;
}

class KeyPair {
  public:
    KeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("Ed25519 key generation failed");
    }

    [[nodiscard]] std::string public_hex() const {
        unsigned char raw[32];
        // Goes in as the buffer's capacity and comes back as the key's length.
        std::size_t size = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &size) != 1)
            throw std::runtime_error("no public key");
        static constexpr std::string_view kHex = "0123456789abcdef";
        std::string out;
        for (std::size_t i = 0; i < size; ++i) {
            // High half first, so 0xA7 becomes "a7".
            out.push_back(kHex[raw[i] >> 4]);
            out.push_back(kHex[raw[i] & 0x0F]);
        }
        return out;
    }

    [[nodiscard]] std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t size = signature.size();
        // Ed25519 does its own hashing, so the digest stays null and the whole message goes
        // through one EVP_DigestSign call, not in pieces.
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1) {
            throw std::runtime_error("Ed25519 signing failed");
        }
        return signature;
    }

    [[nodiscard]] std::string sign_base64(std::string_view message) const {
        return base64(sign(message));
    }

  private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace palvo_updater::testing_keys
