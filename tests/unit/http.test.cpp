// The HTTP layer's TLS checks: a server whose certificate no trusted authority signed is
// refused before any request goes out.
#include "core/platform/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;

// Accepts one TLS connection with the given certificate and counts the bytes it is sent after
// the handshake.
class OneTlsConnection {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then reads
  // back. The thread starts last because serve() uses the context and the listener; a client may
  // connect even before accept runs, since the socket already listens.
  OneTlsConnection(const std::string& certificate, const std::string& key) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context_, certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down wakes an accept that is still waiting, so the join ends even if no
  // client came. The socket and the context are released only after the thread that uses them is
  // gone.
  ~OneTlsConnection() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }

  int port() const { return port_; }
  // Joining first makes received_ complete and readable without a lock. The empty thread put in
  // its place keeps thread_ joinable, because the destructor joins again and joining a finished
  // handle would throw. Call it after a client has connected, or it waits in accept.
  long received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, connection);
    // A client that breaks off the handshake over the certificate leaves received_ at 0.
    if (SSL_accept(ssl) == 1) {
      // Up to the end of a request head, then hang up: the client must not wait for more.
      std::string head;
      char buffer[4096];
      int got = 0;
      // The blank line ending the head may be split over two reads, so the search covers all text
      // gathered so far.
      while (head.find("\r\n\r\n") == std::string::npos &&
             (got = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        head.append(buffer, static_cast<std::size_t>(got));
      }
      received_ = static_cast<long>(head.size());
    }
    SSL_free(ssl);
    ::close(connection);
    ERR_clear_error();
  }

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  long received_ = 0;
  std::thread thread_;
};

TEST(Tls, RefusesACertificateNoTrustedAuthoritySigned) {
  const fs::path folder = fs::temp_directory_path() / ("tessary-tls-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string key = (folder / "key.pem").string();
  const std::string certificate = (folder / "cert.pem").string();
  // The certificate names localhost and is valid for a day, so the missing trusted signature is
  // what is left to object to. With -nodes the key is stored unencrypted and loads without a
  // passphrase.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                              "-addext subjectAltName=DNS:localhost -keyout " + key + " -out " +
                              certificate + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  OneTlsConnection server(certificate, key);
  const Http http(PlatformHosts::of_base_url("https://localhost/api"));
  HttpRequest request;
  request.url = "https://localhost:" + std::to_string(server.port()) + "/";
  request.headers = {{"Authorization", "Bearer secret"}};
  try {
    http.send(request);
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const HttpError& failure) {
    // The text check tells a refused certificate from other failures, such as a connection that
    // never came about.
    EXPECT_NE(failure.message().find("certificate"), std::string::npos) << failure.message();
  }
  EXPECT_EQ(server.received(), 0);  // the token never went out
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tessary::platform
