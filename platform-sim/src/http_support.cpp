/*
 * Gives route handlers their common steps: reading the token, path id and JSON body of a request,
 * and writing results or errors in one envelope. It also carries out injected faults. apply_fault
 * takes a rule from the platform's table and waits, drops, stalls or answers; dropping and
 * stalling first have to find the connection's socket among the process's descriptors.
 */
#include "http_support.hpp"

#include "log.hpp"
#include "params.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tessary::sim::http {

std::string dump(const json& value) {
  // Invalid UTF-8 is replaced rather than reported, since the default handler would throw while an
  // answer is being written.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void send_json(httplib::Response& res, int status, const json& value) {
  res.status = status;
  res.set_content(dump(value), "application/json");
}

void send_result(httplib::Response& res, json result) {
  // Built by moving, not from an initializer list, which would copy a large result.
  json envelope = json::object();
  envelope["result"] = std::move(result);
  send_json(res, 200, envelope);
}

void send_error(httplib::Response& res, int status, const std::string& message,
                const std::string& parameter) {
  json error = {{"message", message}};
  if (!parameter.empty()) error["parameter"] = parameter;
  send_json(res, status, {{"error", error}});
}

json parse_body(const httplib::Request& req) {
  // An empty body counts as {}, so a request may omit it when it has no parameters. Text such as
  // {"a": is malformed, while [1] parses but is refused as not an object.
  if (req.body.empty()) return json::object();
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) throw BadBody("error-malformed-json");
  if (!body.is_object()) throw BadBody("error-invalid-body");
  return body;
}

std::string bearer_of(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  static const std::string prefix = "Bearer ";
  // The scheme is matched with exact case, and "Bearer " with nothing after it gives the same
  // empty result as a missing header.
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return {};
  return header.substr(prefix.size());
}

Id path_id(const httplib::Request& req, std::size_t index) {
  // index is the route's regex group, counted from 1. An id that parse_integer refuses is reported
  // as not found, not as a bad request.
  auto id = params::parse_integer(req.matches[static_cast<int>(index)].str());
  if (!id) throw PlatformError(Refusal::NotFound, "error-resource-not-found");
  return *id;
}

void drain(const httplib::Request& req, const httplib::ContentReader& reader) {
  // The library delivers multipart bodies through a pair of callbacks and others through one;
  // returning true keeps it reading to the end.
  if (req.is_multipart_form_data()) {
    reader([](const httplib::MultipartFormData&) { return true; },
           [](const char*, std::size_t) { return true; });
  } else {
    reader([](const char*, std::size_t) { return true; });
  }
}

namespace {

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  // Other families, such as Unix sockets, have no port, and -1 matches no real one.
  return -1;
}

}  // namespace

namespace {

// The HTTP library does not hand handlers their socket: find it among our descriptors by its
// two ports, which identify the connection on the loopback interface. -1 when not found.
int socket_of(const httplib::Request& req) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (end == entry->d_name || *end != '\0') continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    // This fails for the listening socket, which has the same local port but no peer, and so rules
    // it out.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    // All connections to the server share the local port, so it takes the client's port to tell
    // them apart.
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// Whether the peer has closed its side (or reset): nothing more can come from it.
bool peer_gone(int fd) {
  char byte = 0;
  // Peeking leaves any byte in place for the library to read, and MSG_DONTWAIT returns at once.
  // Zero means an orderly close; EAGAIN means the peer is only quiet.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Answers 200 with `bytes` bytes of body, then holds the connection without sending anything
// for `hold_ms` or until the client goes away, then cuts it (the body never ends).
void stall(const httplib::Request& req, httplib::Response& res, std::int64_t bytes, std::int64_t hold_ms) {
  const int fd = socket_of(req);
  res.status = 200;
  res.set_chunked_content_provider(
      "application/octet-stream",
      [fd, bytes, hold_ms, sent = false](std::size_t, httplib::DataSink& sink) mutable {
        // The library keeps calling while this returns true. The first call sends the opening
        // bytes, or nothing when bytes is 0; the second does the waiting, which occupies a worker
        // thread throughout.
        if (!sent) {
          sent = true;
          const std::string start(static_cast<std::size_t>(bytes), 'x');
          return bytes == 0 || sink.write(start.data(), start.size());
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_ms);
        // Without a socket the client's departure cannot be noticed, so the full hold_ms is waited
        // out.
        while (std::chrono::steady_clock::now() < until && (fd < 0 || !peer_gone(fd))) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;  // cut: the client sees an answer that never ended
      });
}

}  // namespace

// Shuts the socket down but does not close it: the library still owns the descriptor, and closing
// it here could let another connection reuse the number too early.
bool drop_connection(const httplib::Request& req) {
  const int fd = socket_of(req);
  if (fd < 0) return false;
  ::shutdown(fd, SHUT_RDWR);
  return true;
}

bool apply_fault(Platform& platform, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader* reader) {
  // Taking the rule uses up a count even if it only delays. The result is a copy, so the sleep
  // below does not hold the table's lock.
  auto fault = platform.faults().take(req.method, req.path);
  if (!fault) return false;
  // A delay combines with the other effects: 200 ms with status 503 waits first, then answers 503.
  if (fault->delay_ms > 0) {
    log_line("fault " + std::to_string(fault->id) + ": delaying " + req.method + " " + req.path +
             " by " + std::to_string(fault->delay_ms) + " ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  }
  if (fault->drop) {
    log_line("fault " + std::to_string(fault->id) + ": dropping " + req.method + " " + req.path);
    if (!drop_connection(req)) log_line("fault: connection to drop not found");
    // This status reaches the log. The header keeps the server's error handler from adding a body.
    res.status = 500;
    res.set_header("Connection", "close");
    return true;
  }
  if (fault->stall_after >= 0) {
    if (reader != nullptr) drain(req, *reader);
    log_line("fault " + std::to_string(fault->id) + ": stalling " + req.method + " " + req.path +
             " after " + std::to_string(fault->stall_after) + " bytes");
    stall(req, res, fault->stall_after, fault->stall_ms);
    return true;
  }
  if (fault->status != 0) {
    if (reader != nullptr) drain(req, *reader);
    log_line("fault " + std::to_string(fault->id) + ": answering " + std::to_string(fault->status) +
             " to " + req.method + " " + req.path);
    res.status = fault->status;
    res.set_content(fault->body, fault->content_type);
    return true;
  }
  return false;
}

}  // namespace tessary::sim::http
