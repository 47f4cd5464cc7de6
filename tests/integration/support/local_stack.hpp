#pragma once
// The local platform stack for integration tests: the simulator behind nginx (TLS) and
// mosquitto, started once per test process and stopped when the process ends.
//
//   auto& stack = tessary::testing::LocalStack::get();   // starts it on first use
//   stack.reset();                                        // back to the seed
//   stack.admin("POST", "/users", {{"login", "bob"}, {"password", "pw"}});
//   auto answer = stack.api("POST", "/person/login", body);
//
// Everything here talks HTTP through libcurl directly, never through the core, so that a test
// of the core does not share the faults it is looking for.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessary::testing {

// One HTTP answer; `status` is 0 and `error` tells why when the exchange itself failed
// (refused, dropped, TLS).
struct HttpAnswer {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case; last value wins
  std::string error;
  int curl_code = 0;

  // The body as JSON; throws std::runtime_error with the body when it is not JSON.
  [[nodiscard]] nlohmann::json json() const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::string ca_file;  // trusted authority; empty: the system's
  std::chrono::milliseconds timeout{120000};
};

// A plain libcurl exchange, certificate checks on.
HttpAnswer http(const HttpRequest& request);

// Raised when an admin call or the stack itself fails; carries what the stack printed.
class StackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Holds the machine-wide lock that serialises stacks (their ports are fixed) while alive.
class StackLock {
 public:
  StackLock();
  ~StackLock();
  StackLock(const StackLock&) = delete;
  StackLock& operator=(const StackLock&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Result of running one of the stack's scripts.
struct ScriptRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Runs stack/<name> (start, stop, broker) with arguments and extra environment; waits for it.
ScriptRun run_stack_script(const std::string& name, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment = {});

// A loopback port nothing uses now, lingering connections included.
int free_loopback_port();

// The environment under which tests start stacks: the simulator on a fresh port each time, so
// that a port still held by the closed connections of the previous test's simulator never matters.
std::map<std::string, std::string> test_stack_environment();

class LocalStack {
 public:
  // The stack of this process, started on first use with platform-sim/seeds/test.json (or the
  // file named by TESSARY_STACK_TEST_SEED). Throws StackError when it cannot start; later calls
  // throw the same error again without retrying.
  static LocalStack& get();
  // Same, with another seed; throws StackError when this process already runs another seed.
  static LocalStack& get(const std::filesystem::path& seed);

  ~LocalStack();
  LocalStack(const LocalStack&) = delete;
  LocalStack& operator=(const LocalStack&) = delete;

  [[nodiscard]] const std::string& api_base_url() const { return api_base_url_; }      // https://localhost:8443/api
  [[nodiscard]] const std::string& files_base_url() const { return files_base_url_; }  // https://localhost:8443/files
  [[nodiscard]] const std::string& public_url() const { return public_url_; }          // https://localhost:8443
  [[nodiscard]] const std::string& wss_url() const { return wss_url_; }                // wss://localhost:8883/ws
  [[nodiscard]] const std::string& mqtt_url() const { return mqtt_url_; }              // tcp://127.0.0.1:18472
  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }
  [[nodiscard]] const std::string& admin_base_url() const { return admin_base_url_; }  // http://127.0.0.1:18471/admin
  [[nodiscard]] const std::string& admin_token() const { return admin_token_; }
  [[nodiscard]] const std::filesystem::path& state_dir() const { return state_dir_; }
  [[nodiscard]] const std::filesystem::path& seed() const { return seed_; }

  // One call of the simulator's admin API: `path` below /admin ("/reset", "/users/bob"),
  // `body` sent as JSON unless null. Returns the answer's `result`; throws StackError on any
  // status other than 200, with the status and the platform's message.
  nlohmann::json admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr) const;
  // Back to the seed: content, tokens, faults and events dropped.
  void reset() const;

  // A call of the platform API through nginx and TLS, with the client's application header
  // (X-Application), a JSON content type, and the bearer token when given.
  HttpAnswer api(const std::string& method, const std::string& path,
                 const nlohmann::json& body = nullptr,
                 const std::optional<std::string>& token = std::nullopt) const;
  // Any URL, the stack's authority trusted (downloads: the resources' `url`).
  HttpAnswer https(const std::string& method, const std::string& url,
                   const std::vector<std::string>& headers = {},
                   const std::optional<std::string>& body = std::nullopt) const;

  // A multipart/form-data POST to the API as the client sends it: the text fields in order,
  // then the file part "userfile" (file name `file_name`, no content type) whose bytes come
  // from `read` until it returns 0. No length is declared, so the body goes out chunked.
  // `sent_headers`, when given, receives the request's header lines as they were sent.
  using ReadChunk = std::function<size_t(char* buffer, size_t size)>;
  HttpAnswer upload(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::string& file_name, ReadChunk read, const std::string& token,
                    std::vector<std::string>* sent_headers = nullptr) const;
  // Same with the whole content in memory.
  HttpAnswer upload(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::string& file_name, const std::string& content, const std::string& token) const;

  // Signs `login` in (no second factor) and returns the access token; throws StackError.
  std::string sign_in(const std::string& login, const std::string& password) const;

  // Takes the broker away (the simulator and nginx stay) and brings it back.
  void stop_broker() const;
  void start_broker() const;

  // "X-Application: ..." as the client sends it.
  static std::string application_header();

 private:
  explicit LocalStack(std::filesystem::path seed);
  void start();
  void stop() noexcept;

  std::filesystem::path seed_;
  std::filesystem::path state_dir_;
  std::optional<StackLock> lock_;
  int watcher_pipe_ = -1;
  bool running_ = false;

  std::string api_base_url_, files_base_url_, public_url_, wss_url_, mqtt_url_, ca_file_,
      admin_base_url_, admin_token_;
};

// The stack's HTTP proxy (stack/proxy: tinyproxy on 127.0.0.1, tunnels to the TLS front only).
// `credentials` ("USER:PASSWORD", empty for none) are what it asks for. Returns its URL without
// credentials ("http://127.0.0.1:18474"); throws StackError when it cannot start. The stack's
// stop stops it too.
std::string start_stack_proxy(const LocalStack& stack, const std::string& credentials);
void stop_stack_proxy(const LocalStack& stack);
// The proxy's log: one line per request it received (CONNECT host:port) and per refusal.
std::string stack_proxy_log(const LocalStack& stack);

}  // namespace tessary::testing
