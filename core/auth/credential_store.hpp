#pragma once
#include <mutex>
#include <string>
#include <string_view>

namespace tessary::auth {

// The texts a read answers instead of a secret. Byte for byte what the page parses: each is a
// JSON object with one member `error`.
inline constexpr std::string_view not_found_text = R"({ "error": "Not found" })";
inline constexpr std::string_view denied_text = R"({ "error": "Deny by the user" })";

// The one item that holds the signed-in user's record. The text is opaque here: it is stored
// and handed back exactly as written.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored text, not_found_text when no item exists, denied_text on any store error.
  virtual std::string get_auth_data() = 0;
  // Replaces the stored text (one item). Store errors are logged, never thrown.
  virtual void set_auth_data(const std::string& value) = 0;
  // Removes the item; nothing stored counts as done. Store errors are logged, never thrown.
  virtual void delete_auth_data() = 0;
};

// The item in the Secret Service (GNOME Keyring, KWallet...): attributes service
// "Tessary Auth" and account "user", in the default collection. There is no plain-file
// fallback: without a Secret Service, reads answer denied_text and the log says why.
class SecretServiceStore final : public CredentialStore {
 public:
  static constexpr std::string_view service = "Tessary Auth";
  static constexpr std::string_view account = "user";

  std::string get_auth_data() override;
  void set_auth_data(const std::string& value) override;
  void delete_auth_data() override;

 private:
  // libsecret's synchronous calls are made one at a time: commands on the main thread and
  // renewals on workers may reach the store together.
  std::mutex mutex_;
};

}  // namespace tessary::auth
