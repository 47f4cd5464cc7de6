#pragma once
// The platform's ways of answering over HTTP: the envelope, JSON bodies, bearer tokens,
// injected faults and dropped connections.
#include "platform.hpp"
#include "platform_error.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tessary::sim::http {

using json = nlohmann::json;

// A body that is not JSON (or not an object): answered with HTTP 400.
class BadBody : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::string dump(const json& value);
void send_json(httplib::Response& res, int status, const json& value);
void send_result(httplib::Response& res, json result);
void send_error(httplib::Response& res, int status, const std::string& message,
                const std::string& parameter = {});
json parse_body(const httplib::Request& req);
std::string bearer_of(const httplib::Request& req);
Id path_id(const httplib::Request& req, std::size_t index);
// Reads and discards a request body that will not be used, so the connection stays in step.
void drain(const httplib::Request& req, const httplib::ContentReader& reader);
// Closes the request's connection at once, without an answer.
bool drop_connection(const httplib::Request& req);
// Applies the first matching injected fault. True when the fault answered the request (or
// dropped it) and the handler must stop; a delay alone returns false after waiting.
bool apply_fault(Platform& platform, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader* reader);

}  // namespace tessary::sim::http
