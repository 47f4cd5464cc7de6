/*
 * Serves stored contents by id and installs the hooks shared by the whole server. A download
 * passes fault injection, then sign-in and membership checks, and only then opens the file, whose
 * bytes the library pulls after the handler has returned. The hooks time, record and log requests
 * and give errors without a body the platform's JSON shape. The handlers hold a reference to the
 * platform, so it must outlive the server.
 */
#include "routes.hpp"

#include "http_support.hpp"
#include "log.hpp"
#include "sign_in.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

namespace tessary::sim {

using httplib::Request;
using httplib::Response;

namespace {

constexpr std::size_t chunk_size = 64 * 1024;

// Owns one descriptor and closes it on destruction. A copy would close the same descriptor twice,
// so it is shared through a shared_ptr instead.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Written by the pre-routing handler and read by the logger. One per thread is enough because the
// library runs both on the worker thread serving the connection.
thread_local std::chrono::steady_clock::time_point request_started;

}  // namespace

void install_file_routes(httplib::Server& server, Platform& platform) {
  // Content downloads: bearer required, bytes streamed from disk in chunks.
  server.Get(R"(/files/(\d+))", [&platform](const Request& req, Response& res) {
    // Faults come before authentication, so they also hit requests without a valid token. No
    // reader is passed, as this handler has no body to drain.
    if (http::apply_fault(platform, req, res, nullptr)) return;
    const std::string bearer = http::bearer_of(req);
    Id cloudfile_id = 0;
    try {
      cloudfile_id = http::path_id(req, 1);
      // The order of checks fixes the answer: a bad token is refused first, then an unknown id,
      // then a login that is not a member of the content's sphere. Refusals leave as exceptions,
      // so the returned 0 means nothing.
      platform.read([&](const State& state) {
        const std::string login = sign_in::authenticate(state, bearer, Platform::now());
        auto it = state.cloudfiles.find(cloudfile_id);
        if (it == state.cloudfiles.end()) throw PlatformError(Refusal::NotFound, "error-file-not-found");
        const Sphere* sphere = state.find_sphere(it->second.sphere);
        if (sphere == nullptr || sphere->member(login) == nullptr) {
          throw PlatformError(Refusal::Forbidden, "error-no-permission");
        }
        return 0;
      });
    } catch (const PlatformError& e) {
      http::send_error(res, e.status(), e.what());
      return;
    }
    // The provider callbacks must be copyable and run after this handler ends; their shared
    // ownership keeps the descriptor open until the library drops the last copy.
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(platform.content().path_of(cloudfile_id).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file->fd < 0 || ::fstat(file->fd, &info) != 0) {
      http::send_error(res, 404, "error-file-not-found");
      return;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
      res.set_content("", "application/octet-stream");
      return;
    }
    res.set_content_provider(
        size, "application/octet-stream",
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Called again with a new offset until all of size is sent: 150000 bytes go out as
          // 65536, 65536 and 18928.
          std::vector<char> buffer(std::min(length, chunk_size));
          const ssize_t n = ::pread(file->fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
          // The length is already announced by now, so a read error or a file that has become
          // shorter can only abort the transfer.
          if (n <= 0) return false;
          return sink.write(buffer.data(), static_cast<std::size_t>(n));
        },
        [file](bool) {});
  });
}

void install_server_basics(httplib::Server& server, Platform& platform) {
  server.Get("/healthz", [](const Request&, Response& res) { res.set_content("ok", "text/plain"); });

  server.set_pre_routing_handler([](const Request& req, Response&) {
    request_started = std::chrono::steady_clock::now();
    // A POST/PUT/DELETE with neither Content-Length nor chunked coding has an empty body, but
    // this HTTP library would read until the peer closes. Say so before the body is read (the
    // request object is the library's own, modifiable one).
    if ((req.method == "POST" || req.method == "PUT" || req.method == "DELETE" ||
         req.method == "PATCH") &&
        !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      const_cast<Request&>(req).set_header("Content-Length", "0");
    }
    // Unhandled lets normal routing go on; Handled would end the request here.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Method, path (no query: queries carry nothing secret, but the path is all a reader needs),
  // status and duration. Headers are never logged: they carry tokens.
  server.set_logger([&platform](const Request& req, const Response& res) {
    platform.change_requests().record(req.method, req.path, res.status);
    const auto elapsed = std::chrono::duration<double, std::milli>(
        std::chrono::steady_clock::now() - request_started);
    char millis[32];
    std::snprintf(millis, sizeof millis, "%.1f", elapsed.count());
    log_line(req.method + " " + req.path + " " + std::to_string(res.status) + " " + millis + "ms");
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    // Leaves alone an error that already has a body, such as one from send_error, and the empty
    // answer marked "Connection: close" by apply_fault for a dropped request.
    if (!res.body.empty() || res.get_header_value("Connection") == "close") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    const std::string message = res.status == 404   ? "error-not-found"
                                : res.status == 413 ? "error-payload-too-large"
                                : res.status == 400 ? "error-bad-request"
                                                    : "error-http-" + std::to_string(res.status);
    http::send_json(res, res.status, {{"error", {{"message", message}}}});
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Last resort for exceptions a handler let through: the detail goes to the log, while the client
  // gets only a generic 500. Something thrown that is not a std::exception is logged as "unknown".
  server.set_exception_handler([](const Request& req, Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log_line("internal error on " + req.path + ": " + what);
    http::send_error(res, 500, "error-internal");
  });
}

}  // namespace tessary::sim
