/*
 * Wraps an OpenSSL digest context: the constructor picks the algorithm, update feeds it bytes in
 * as many pieces as the caller likes, and finishHex closes it and spells the result in hex.
 */
#include "speechmodels/Digest.h"

#include <openssl/evp.h>

#include "core/Errors.h"

namespace kotovane {

struct Digest::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Digest::Digest(Kind kind) : context_(std::make_unique<Context>()) {
    // If setup fails, context_ is already built, so the throw still runs ~Context; EVP_MD_CTX_free
    // accepts null.
    context_->md = EVP_MD_CTX_new();
    if (!context_->md ||
        EVP_DigestInit_ex(context_->md, kind == Kind::sha1 ? EVP_sha1() : EVP_sha256(), nullptr) !=
            1)
        throw PlatformError("チェックサムの計算を準備できません（libcrypto）");
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view bytes) {
    EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Digest::finishHex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, value, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so the byte 0xA3 becomes "a3".
        hex.push_back(kHex[value[i] >> 4]);
        hex.push_back(kHex[value[i] & 0xF]);
    }
    return hex;
}

}  // namespace kotovane
