// Incremental SHA-1 and SHA-256 of a stream of bytes (OpenSSL's libcrypto).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kotovane {

// Use from one thread. Throws PlatformError when libcrypto cannot set up a digest.
class Digest {
  public:
    enum class Kind { sha1, sha256 };
    explicit Digest(Kind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything given so far, lower-case hex. Ends the digest.
    std::string finishHex();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace kotovane
