// Content through the TLS front both ways: a multipart upload streamed without a declared
// length (chunked, as the client sends files) and the download of what was stored, byte for byte.
#include <openssl/evp.h>

#include <cstdint>
#include <iomanip>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/support/local_stack.hpp"

namespace {

using nlohmann::json;
using tessary::testing::LocalStack;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// Deterministic bytes that do not repeat in any short period (xorshift64).
class Bytes {
 public:
  // The seed must not be zero: shifts and XORs of zero give zero, so the sequence would be all
  // zero bytes.
  explicit Bytes(uint64_t seed) : state_(seed) {}
  uint8_t next() {
    // The three steps must stay in this order for the sequence to stay the same. The byte returned
    // is taken from bits 24 to 31 of the new state.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint8_t>(state_ >> 24);
  }

 private:
  uint64_t state_;
};

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::ostringstream hex;
  // setw applies to one output only, so it is set again for each byte. The int conversion makes
  // the stream print a number instead of a character, and the fill turns 0x0a into "0a".
  for (unsigned int i = 0; i < length; ++i) hex << std::hex << std::setw(2) << std::setfill('0') << int{digest[i]};
  return hex.str();
}

// Rebuilds the whole sequence from its seed, so the upload callback can produce bytes as it goes
// without keeping a copy for the comparison.
std::string expected_bytes(size_t size, uint64_t seed) {
  Bytes bytes(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(bytes.next());
  return data;
}

TEST(StackTransfer, ChunkedUploadIsStoredAndDownloadedByteForByte) {
  // The reset happens once, before the loop, so the files of all three rounds end up in the same
  // box.
  auto& stack = LocalStack::get();
  stack.reset();
  stack.admin("POST", "/users", {{"login", "tom"}, {"password", "tom-secret"}});
  stack.admin("POST", "/spheres", {{"external_id", "transfer_box"}, {"name", "Transfer"}, {"box_enabled", true},
                                   {"members", json::array({{{"login", "tom"}, {"roles", {"ADMIN"}}}})}});
  const auto token = stack.sign_in("tom", "tom-secret");

  // Empty, smaller than one chunk, and many chunks with a ragged end.
  for (size_t size : {size_t{0}, size_t{1000}, size_t{(24u << 20) + 7u}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    // Adding one gives the empty upload a seed of 1 instead of the forbidden 0. The same seed is
    // used for the expected bytes below.
    Bytes source(size + 1);
    size_t remaining = size;
    std::vector<std::string> sent;
    auto upload = stack.upload("/upload/box_resource", {{"sphere_id", "transfer_box"}, {"parent_id", ""}},
                               "data.bin",
                               [&](char* buffer, size_t room) {
                                 // Odd-sized reads, as a file read on a busy disk gives them.
                                 size_t n = std::min({room, remaining, size_t{65521}});
                                 // The generator moves on by exactly n bytes, so the content does
                                 // not depend on how it is cut up. The largest size is 25165831
                                 // bytes, which takes at least 385 reads of up to 65521 bytes.
                                 // Once `remaining` is 0 the callback returns 0, for the empty
                                 // file on its first call.
                                 for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(source.next());
                                 remaining -= n;
                                 return n;
                               },
                               token, &sent);
    ASSERT_EQ(upload.status, 200) << upload.error;
    EXPECT_THAT(sent, Contains("Transfer-Encoding: chunked"));
    EXPECT_THAT(sent, Not(Contains(StartsWith("Content-Length"))));
    auto stored = upload.json()["result"];
    ASSERT_TRUE(stored["id"].is_number()) << upload.body;
    const auto expected = expected_bytes(size, size + 1);
    EXPECT_EQ(stored["size"], size);
    // The platform's own digest is checked before any download, which tells a fault on the way in
    // from one on the way out.
    EXPECT_EQ(stored["sha256"], sha256_hex(expected));

    // Stored content becomes a file of the box only through this call. The size in the name keeps
    // the rounds apart: data-0, data-1000 and data-25165831.
    auto file = stack.api("POST", "/spheres/transfer_box/boxresources",
                          {{"ext", "bin"}, {"name", "data-" + std::to_string(size)}, {"type", 2},
                           {"url", stored["url"]}, {"cloudfile_id", std::to_string(stored["id"].get<long long>())}},
                          token);
    ASSERT_EQ(file.status, 200) << file.error;
    auto resource = file.json()["result"];
    ASSERT_TRUE(resource["url"].is_string()) << file.body;
    EXPECT_THAT(resource["url"].get<std::string>(), StartsWith(stack.files_base_url() + "/"));

    auto download = stack.https("GET", resource["url"].get<std::string>(), {"Authorization: Bearer " + token});
    ASSERT_EQ(download.status, 200) << download.error;
    // The length is asserted first, so a truncated download stops here with two plain numbers.
    ASSERT_EQ(download.body.size(), size);
    // A plain boolean check, because EXPECT_EQ would print both strings on failure, up to 24 MiB
    // of binary each.
    EXPECT_TRUE(download.body == expected) << "downloaded bytes differ from the uploaded ones";
  }
}

TEST(StackTransfer, DownloadsNeedTheBearerOfAMember) {
  auto& stack = LocalStack::get();
  stack.reset();
  stack.admin("POST", "/users", {{"login", "uma"}, {"password", "uma-secret"}});
  stack.admin("POST", "/users", {{"login", "vic"}, {"password", "vic-secret"}});
  stack.admin("POST", "/spheres", {{"external_id", "private_box"}, {"name", "Private"}, {"box_enabled", true},
                                   {"members", json::array({{{"login", "uma"}, {"roles", {"ADMIN"}}}})}});
  auto item = stack.admin("POST", "/spheres/private_box/resources", {{"as", "uma"}, {"path", "/a.txt"}, {"content", "private"}});
  // The address is built from the content id, so all three callers ask for the same existing file
  // and differ only in their headers.
  const auto url = stack.files_base_url() + "/" + std::to_string(item["cloudfile_id"].get<long long>());

  struct Case {
    const char* who;
    std::vector<std::string> headers;
    long status;
  };
  // File downloads answer with real HTTP statuses, unlike the API's envelopes: 401 when nobody is
  // identified, 403 when vic is known but not a member of the box.
  const std::vector<Case> cases{
      {"member", {"Authorization: Bearer " + stack.sign_in("uma", "uma-secret")}, 200},
      {"no bearer", {}, 401},
      {"not a member", {"Authorization: Bearer " + stack.sign_in("vic", "vic-secret")}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    auto answer = stack.https("GET", url, c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.error;
    // The body is compared only for the member, since the refusals are judged by status alone.
    if (c.status == 200) {
      EXPECT_EQ(answer.body, "private");
    }
  }
}

}  // namespace
