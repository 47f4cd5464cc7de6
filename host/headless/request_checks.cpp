#include "host/headless/request_checks.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

#include "host/headless/access_token.hpp"
#include "host/headless/json_answers.hpp"

namespace tessary::host::headless {

namespace {

using nlohmann::json;

// A command is a name and its arguments: far below this, however many arguments a page sends.
constexpr std::size_t max_command_body = 1024 * 1024;

struct Refusal {
  int status;
  std::string message;
};

// The value of Content-Length, or nothing when absent or not a number.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const auto text = req.get_header_value("Content-Length");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Whether bytes of a body may follow the headers, unread.
bool may_carry_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const auto length = content_length(req);
  return req.has_header("Content-Length") && (!length || *length > 0);
}

// Decided from the request line and the headers alone, before a byte of the body is read: a
// caller without the token cannot make the program read, let alone keep, what it sends. DNS
// rebinding and other sites: only our own address may be named, only our page may call.
std::optional<Refusal> refusal(const httplib::Request& req, const std::string& token, const std::string& authority_ip,
                               const std::string& authority_name) {
  const auto host = req.get_header_value("Host");
  if (host != authority_ip && host != authority_name) return Refusal{403, "forbidden host"};
  if (req.has_header("Origin")) {
    const auto origin = req.get_header_value("Origin");
    if (origin != "http://" + authority_ip && origin != "http://" + authority_name) {
      return Refusal{403, "forbidden origin"};
    }
  }
  if (req.method == "POST" && req.path == "/ipc") {
    if (!has_token(req, token, false)) return Refusal{403, "missing or wrong token"};
    const auto length = content_length(req);
    if (length && *length > max_command_body) return Refusal{413, "a command may not exceed 1 MiB"};
    return std::nullopt;
  }
  // Only a command has a body.
  if (may_carry_body(req)) return Refusal{404, "not found: " + req.method + " " + req.path};
  return std::nullopt;
}

// Sends the refusal and ends the connection when a body may still be on its way: left unread
// on a kept-alive connection, the library would take it for the next request and read it
// whole. A provider that reports failure once the whole answer is written makes the library
// close the connection (the answer itself is complete: its length is declared and sent).
void send_refusal(const httplib::Request& req, httplib::Response& res, const Refusal& refused) {
  if (!may_carry_body(req)) {
    send_json(res, refused.status, error_body(refused.message));
    return;
  }
  auto text = std::make_shared<std::string>(
      error_body(refused.message).dump(-1, ' ', false, json::error_handler_t::replace));
  res.status = refused.status;
  res.set_header("Connection", "close");
  res.set_content_provider(text->size(), "application/json",
                           [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < text->size()) sink.write(text->data() + offset, text->size() - offset);
                             return false;
                           });
}

}  // namespace

void add_admission(httplib::Server& server, const std::string& token, const std::string& authority_ip,
                   const std::string& authority_name) {
  server.set_payload_max_length(max_command_body);  // a body sent in chunks, without a length
  server.set_pre_routing_handler([=](const httplib::Request& req, httplib::Response& res) {
    const auto refused = refusal(req, token, authority_ip, authority_name);
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    send_refusal(req, res, *refused);
    return httplib::Server::HandlerResponse::Handled;
  });
  // A client that waits for "100 Continue" before sending its body is refused before it sends it.
  server.set_expect_100_continue_handler([=](const httplib::Request& req, httplib::Response& res) {
    const auto refused = refusal(req, token, authority_ip, authority_name);
    if (!refused) return 100;
    send_refusal(req, res, *refused);
    return refused->status;
  });
}

}  // namespace tessary::host::headless
