/*
 * One background thread accepts connections one at a time, reads a single request from each,
 * passes it to the handler, stores it, sends the answer and closes. The constructor returns with
 * the socket already listening, so a client may connect at once. A request is stored before its
 * answer goes out, so a test that has received an answer will find that request in requests(). The
 * handler runs on the server's thread, so data it shares with the test needs its own protection.
 */
#pragma once
// A plain-HTTP server on 127.0.0.1 for the HTTP layer's unit tests. It records every request
// byte for byte (head as sent, body with the chunked framing removed), so tests can check what
// went over the wire, and answers with what the test's handler returns.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessary::testing {

struct RawRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string head;    // the request line and header lines, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;

  // Values of header `name` (any case), in the order sent.
  std::vector<std::string> header(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
      // The four-iterator form also compares lengths, so a name that is only a prefix does not
      // match. The casts are needed because tolower is undefined for negative char values.
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                 std::tolower(static_cast<unsigned char>(b)); })) {
        out.push_back(value);
      }
    }
    return out;
  }
};

struct RawAnswer {
  // Not explicit, so a handler can simply return a status such as 404.
  RawAnswer(int status_code = 200, std::string answer_body = {},
            std::vector<std::pair<std::string, std::string>> answer_headers = {})
      : status(status_code), body(std::move(answer_body)), headers(std::move(answer_headers)) {}
  // Closes the connection without answering.
  static RawAnswer dropped() {
    RawAnswer answer;
    answer.drop = true;
    return answer;
  }

  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // A dropped request has still been read and recorded by the time the connection closes.
  bool drop = false;
};

class LocalHttpServer {
 public:
  using Handler = std::function<RawAnswer(const RawRequest&)>;

  explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one. Test processes running side by
    // side therefore do not collide, and the number has to be read back after bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
    // The thread has to end before the descriptor is closed; otherwise its number could be reused
    // while accept4() still works with it.
    thread_.join();
    ::close(listener_);
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      handle(connection);
      ::close(connection);
    }
  }

  // Reads until `buffer` holds `wanted` bytes after `from`, or the peer closes.
  static bool fill(int connection, std::string& buffer, std::size_t wanted) {
    // `wanted` is the total length the buffer must reach, not a number of further bytes, which is
    // why callers add their own offset. A receive may bring more than that; the surplus stays in
    // the buffer for the next step.
    char chunk[65536];
    while (buffer.size() < wanted) {
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  static bool fill_until(int connection, std::string& buffer, std::size_t from, std::string_view marker,
                         std::size_t& at) {
    // Each round searches again from `from`, so a marker split between two receives is still
    // found. Asking for one byte more means taking whatever arrives next.
    for (;;) {
      at = buffer.find(marker, from);
      if (at != std::string::npos) return true;
      if (!fill(connection, buffer, buffer.size() + 1)) return false;
    }
  }

  void handle(int connection) {
    std::string buffer;
    std::size_t head_end = 0;
    if (!fill_until(connection, buffer, 0, "\r\n\r\n", head_end)) return;
    RawRequest request;
    // Keeps the line break of the last header line, so the loop below finds an end for every line.
    request.head = buffer.substr(0, head_end + 2);
    std::size_t line_end = request.head.find("\r\n");
    const std::string request_line = request.head.substr(0, line_end);
    const auto space1 = request_line.find(' ');
    const auto space2 = request_line.find(' ', space1 + 1);
    request.method = request_line.substr(0, space1);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4.
    request.target = request_line.substr(space1 + 1, space2 - space1 - 1);
    for (std::size_t at = line_end + 2; at < request.head.size();) {
      const std::size_t end = request.head.find("\r\n", at);
      const std::string line = request.head.substr(at, end - at);
      const auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      // For an empty value the search gives npos, and erasing that many characters simply leaves
      // it empty.
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
      at = end + 2;
    }

    // Steps over the blank line. The start of the body may already be in the buffer, since it can
    // arrive together with the head.
    std::size_t at = head_end + 4;
    const auto encoding = request.header("Transfer-Encoding");
    const auto length = request.header("Content-Length");
    if (!encoding.empty() && encoding.front() == "chunked") {
      request.chunked = true;
      for (;;) {
        std::size_t size_end = 0;
        if (!fill_until(connection, buffer, at, "\r\n", size_end)) return;
        // Chunk sizes are hexadecimal. For "5\r\nhello\r\n0\r\n\r\n" counted from 0, the data
        // starts at 3 and the next chunk at 10; the zero chunk then waits for its own closing line
        // break, up to 15 bytes in all.
        const std::size_t size = std::stoul(buffer.substr(at, size_end - at), nullptr, 16);
        at = size_end + 2;
        if (!fill(connection, buffer, at + size + 2)) return;
        request.body.append(buffer, at, size);
        at += size + 2;
        if (size == 0) break;
      }
    } else if (!length.empty()) {
      const std::size_t size = std::stoul(length.front());
      // If the peer closes before the whole body has come, the handler is not called and nothing
      // is recorded.
      if (!fill(connection, buffer, at + size)) return;
      request.body = buffer.substr(at, size);
    }

    // Called without the lock, so a handler may call requests() itself; it then sees the earlier
    // requests but not the current one.
    RawAnswer answer = handler_(request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (answer.drop) return;
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += answer.body;
    for (std::size_t sent = 0; sent < out.size();) {
      // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
      // has hung up into an error return; without it SIGPIPE would end the test process.
      const ssize_t n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  // Declared before the mutex and the list its function uses, which works because the thread is
  // assigned in the constructor's body, after all members exist.
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
};

}  // namespace tessary::testing
