/*
 * Makes a random hexadecimal token and checks requests against it, reading the sent token from
 * either the header or the query.
 */
#include "host/headless/access_token.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace tessary::host::headless {

namespace {

// Constant time, so the answer's timing says nothing about how much of a guess was right.
bool same_token(std::string_view sent, std::string_view token) {
  // The sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both sides
  // and would run past the end of a shorter one.
  return sent.size() == token.size() && CRYPTO_memcmp(sent.data(), token.data(), token.size()) == 0;
}

}  // namespace

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the access token");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes "3" and then "f".
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 0x0f]);
  }
  return token;
}

bool has_token(const httplib::Request& req, const std::string& token, bool query_allowed) {
  const std::string header(token_header);
  // A header that is present wins even where the query is allowed, so a wrong header is not made
  // good by a right query token.
  const std::string sent = req.has_header(header.c_str()) || !query_allowed
                               ? req.get_header_value(header.c_str())
                               : req.get_param_value("token");
  return same_token(sent, token);
}

}  // namespace tessary::host::headless
