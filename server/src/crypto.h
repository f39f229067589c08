// The few cryptographic pieces the server needs: random tokens, SHA-256 and the staff
// password hash (libsodium's crypto_pwhash string: Argon2id with its salt and costs).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace mv::server {

// `bytes` random bytes as lower-case hex.
std::string RandomHex(std::size_t bytes);

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const char* data, std::size_t size);
    std::string HexDigest();  // once, at the end

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A new salted hash of `password`; throws std::runtime_error when out of memory.
std::string HashPassword(std::string_view password);
// True when `password` matches `hash`; false for a malformed hash.
bool VerifyPassword(const std::string& hash, std::string_view password);
// True for a string crypto_pwhash made (checked before the server starts).
bool LooksLikePasswordHash(std::string_view hash);

// Compares without leaking where the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace mv::server
