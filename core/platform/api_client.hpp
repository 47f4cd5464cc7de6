#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/fetch_error.hpp"
#include "core/platform/http.hpp"

namespace tessary::platform {

// What an ApiClient is built from. The program reads them from its environment (written at
// start from the build's settings); tests may point them at a local server.
struct ApiSettings {
  std::string apiBaseUrl;
  std::string clientId;
  std::string clientToken;
  std::string platformName = "linux";
  std::string version;
  PlatformHosts hosts = PlatformHosts::of_build();
  // No byte either way for this long fails an exchange (tests shorten it).
  std::chrono::milliseconds stallLimit = Http::default_stall_limit;

  // The HTTP client these settings give: their hosts and stall limit.
  Http http() const { return Http(hosts, stallLimit); }

  // API_BASE_URL, CLIENT_ID and CLIENT_TOKEN through read_env_variable; this build's version.
  static ApiSettings from_environment();
};

// "Tessary Drive/<version> (<platform>)".
std::string user_agent(std::string_view version, std::string_view platform_name);
// Base64 (RFC 4648, padded) of client id + ":::" + client token.
std::string x_application(std::string_view client_id, std::string_view client_token);

// The JSON client of the platform API. Every answer is the envelope {result, error}: a call
// gives `result` or throws FetchError (or HttpError when no answer came). A new client is made
// for each request; it holds no connection.
class ApiClient {
 public:
  using Query = std::vector<std::pair<std::string, std::string>>;

  struct RequestOptions {
    std::optional<nlohmann::json> body;
    Query query;
  };

  // With the settings of the environment; the Bearer token only when one is given.
  static ApiClient create(std::optional<std::string> accessToken = std::nullopt);
  ApiClient(ApiSettings settings, std::optional<std::string> accessToken);

  const std::string& apiBaseUrl() const { return settings_.apiBaseUrl; }
  // content-type, X-Application, User-Agent, then Authorization when a token was given.
  const HttpHeaders& headers() const { return headers_; }

  // `path` is appended to the base URL as it is (it begins with "/").
  nlohmann::json request(const std::string& path, const std::string& method,
                         const RequestOptions& options = {}) const;
  nlohmann::json get(const std::string& path, const Query& query = {}) const;
  nlohmann::json post(const std::string& path,
                      const std::optional<nlohmann::json>& body = std::nullopt) const;
  nlohmann::json put(const std::string& path, const nlohmann::json& body) const;

 private:
  ApiSettings settings_;
  HttpHeaders headers_;
  Http http_;
};

// Reads one answer of the platform: status, then envelope. Exposed for the upload commands'
// callers and for tests.
nlohmann::json read_envelope(long status, const std::string& body);

}  // namespace tessary::platform
