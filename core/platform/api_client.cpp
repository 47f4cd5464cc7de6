/*
 * Sends JSON requests to the platform API and unwraps its answers. A client fixes its settings and
 * headers when it is built; get, post and put then only shape the options for request, which joins
 * the URL, sends it and passes status and body to read_envelope. That function alone decides
 * between a result and a FetchError, and it needs no client.
 */
#include "core/platform/api_client.hpp"

#include <openssl/evp.h>

#include "core/platform/env.hpp"
#include "tessary/build_config.hpp"

namespace tessary::platform {

using nlohmann::json;

ApiSettings ApiSettings::from_environment() {
  ApiSettings settings;
  settings.clientId = env::read_env_variable("CLIENT_ID");
  settings.clientToken = env::read_env_variable("CLIENT_TOKEN");
  settings.apiBaseUrl = env::read_env_variable("API_BASE_URL");
  settings.version = std::string(build_config::version);
  return settings;
}

std::string user_agent(std::string_view version, std::string_view platform_name) {
  return "Tessary Drive/" + std::string(version) + " (" + std::string(platform_name) + ")";
}

std::string x_application(std::string_view client_id, std::string_view client_token) {
  const std::string plain = std::string(client_id) + ":::" + std::string(client_token);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a closing NUL. "ab" and "cd" give the 7 bytes "ab:::cd", so 4 * 3 + 1 = 13 are reserved; the
  // returned length 12 leaves out the NUL, which resize then cuts off.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(plain.data()),
                                     static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

ApiClient ApiClient::create(std::optional<std::string> accessToken) {
  return ApiClient(ApiSettings::from_environment(), std::move(accessToken));
}

// http_ is built from the member settings_, as the parameter has been moved from. This relies on
// settings_ being declared before http_ in the class.
ApiClient::ApiClient(ApiSettings settings, std::optional<std::string> accessToken)
    : settings_(std::move(settings)), http_(settings_.http()) {
  headers_ = {
      {"content-type", "application/json"},
      {"X-Application", x_application(settings_.clientId, settings_.clientToken)},
      {"User-Agent", user_agent(settings_.version, settings_.platformName)},
  };
  if (accessToken) headers_.emplace_back("Authorization", "Bearer " + *accessToken);
}

json read_envelope(long status, const std::string& body) {
  // Any status outside 200 to 299 fails before the body is looked at, so an error text in it is
  // not used.
  if (status < 200 || status > 299) throw FetchError("Failed to fetch", {{"status", status}});
  json answer = json::object();  // an empty body reads as an empty object
  if (!body.empty()) {
    try {
      answer = json::parse(body);
    } catch (const json::parse_error& e) {
      throw FetchError(std::string("Invalid JSON in the platform's answer: ") + e.what(),
                       {{"status", status}});
    }
  }
  if (answer.is_object()) {
    // An error that is not null wins even when a result is present; a null one counts as no error.
    if (auto error = answer.find("error"); error != answer.end() && !error->is_null()) {
      std::string message;
      if (error->is_object()) {
        if (auto text = error->find("message"); text != error->end()) {
          // A message that is not a string is kept as JSON text, so 42 becomes "42". Without a
          // usable message the exception is still thrown, with an empty text.
          message = text->is_string() ? text->get<std::string>() : text->dump();
        }
      } else if (error->is_string()) {
        message = error->get<std::string>();
      }
      throw FetchError(message, {{"status", status}});
    }
    // Presence is what counts: {"result": null} returns null, while an empty body or an array ends
    // in the throw below.
    if (auto result = answer.find("result"); result != answer.end()) return std::move(*result);
  }
  throw FetchError("Fetch return error - result should not be undefined", {{"status", status}});
}

json ApiClient::request(const std::string& path, const std::string& method,
                        const RequestOptions& options) const {
  HttpRequest request;
  request.method = method;
  request.url = settings_.apiBaseUrl + path;
  request.headers = headers_;
  request.query = options.query;
  if (options.body) {
    // Invalid UTF-8 is written as U+FFFD; the default handler would throw instead.
    request.body = options.body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  const HttpResponse response = http_.send(request);
  return read_envelope(response.status, response.body);
}

json ApiClient::get(const std::string& path, const Query& query) const {
  return request(path, "GET", RequestOptions{std::nullopt, query});
}

json ApiClient::post(const std::string& path, const std::optional<json>& body) const {
  // Without a body the option stays empty, and request leaves the HTTP body unset rather than
  // sending "null".
  return request(path, "POST", RequestOptions{body, {}});
}

json ApiClient::put(const std::string& path, const json& body) const {
  return request(path, "PUT", RequestOptions{body, {}});
}

}  // namespace tessary::platform
