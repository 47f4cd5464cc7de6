#pragma once
// Hashing, random secrets and Base64 for the stand-in platform (OpenSSL underneath).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::sim {

// Incremental SHA-256, so streamed uploads are hashed while they are written.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex_digest();  // finishes the hash

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view bytes);
std::string random_hex(std::size_t bytes);
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// Salted PBKDF2-HMAC-SHA256, hex encoded.
std::string hash_password(std::string_view password, std::string_view salt_hex);
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tessary::sim
