#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tessary::auth {

// The texts a read answers instead of a secret. Byte for byte what the page parses: each is a
// JSON object with one member `error`.
inline constexpr std::string_view not_found_text = R"({ "error": "Not found" })";
inline constexpr std::string_view denied_text = R"({ "error": "Deny by the user" })";

// Whether the store took the last read, write or removal: unavailable when it refused, is
// absent or did not answer in time. What the page tells the user; the log says why.
enum class StoreAvailability { ok, unavailable };
std::string_view availability_name(StoreAvailability availability);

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

  // How the last of the three calls above went (ok before any).
  virtual StoreAvailability availability() const { return StoreAvailability::ok; }
};

// The item in the Secret Service (GNOME Keyring, KWallet...): attributes service
// "Tessary Auth" and account "user", in the default collection. There is no plain-file
// fallback: without a Secret Service, reads answer denied_text and the log says why.
// Each call first asks the service on the session bus for a property, with `answer_within`
// as the bound: a store that is absent, hung or never starts then costs that long at most
// instead of the bus's 25 s per call (a prompt the service shows afterwards still waits for
// the user).
class SecretServiceStore final : public CredentialStore {
 public:
  static constexpr std::string_view service = "Tessary Auth";
  static constexpr std::chrono::milliseconds default_answer_within{3000};
  static constexpr std::string_view account = "user";
  // How long after start_service_early a call waits for that first answer.
  static constexpr std::chrono::milliseconds early_answer_within{500};

  explicit SecretServiceStore(std::chrono::milliseconds answer_within = default_answer_within)
      : answer_within_(answer_within) {}
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  // Asks for the service in the background now (the bus starts it when it is not running), so
  // that the page's first read, a second later, finds it ready, or is answered at once that
  // it did not come (the first screen then never waits on the store).
  void start_service_early();

  std::string get_auth_data() override;
  void set_auth_data(const std::string& value) override;
  void delete_auth_data() override;
  StoreAvailability availability() const override { return availability_.load(); }

 private:
  // Empty when the Secret Service answers on the session bus, else why it cannot be used.
  std::string why_unreachable();
  std::string ask_service();

  std::chrono::milliseconds answer_within_;
  std::atomic<StoreAvailability> availability_{StoreAvailability::ok};
  // Set once a start of the service by the bus did not end within the bound: until the
  // service shows up on the bus, calls fail at once instead of waiting for it again.
  std::atomic<bool> start_stalled_{false};

  std::mutex early_mutex_;
  std::condition_variable early_done_;
  bool early_pending_ = false;
  std::chrono::steady_clock::time_point early_started_;
  std::thread early_;

  // libsecret's synchronous calls are made one at a time: commands on the main thread and
  // renewals on workers may reach the store together.
  std::mutex mutex_;
};

}  // namespace tessary::auth
