#include "core/platform/tls_trust.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/log.hpp"
#include "tessary/build_config.hpp"

namespace tessary::platform {

namespace {

// The extra authorities, read on first use and kept for the life of the process. While the
// file is missing (a local stack not started yet) it is looked for again at each connection.
class ExtraAuthorities {
 public:
  std::vector<X509*> get() {
    std::lock_guard lock(mutex_);
    if (certificates_.empty()) load();
    return certificates_;
  }

 private:
  void load() {
    const std::string file(build_config::extra_ca_file);
    std::error_code error;
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) return;
    FILE* stream = std::fopen(file.c_str(), "rb");
    if (!stream) return;
    while (X509* certificate = PEM_read_X509(stream, nullptr, nullptr, nullptr)) {
      certificates_.push_back(certificate);
    }
    ERR_clear_error();  // the end of the file reads as an error
    std::fclose(stream);
    if (certificates_.empty() && !warned_) {
      warned_ = true;
      log::write(log::Level::warn, "app::http", "No certificate found in " + file);
    }
  }

  std::mutex mutex_;
  std::vector<X509*> certificates_;
  bool warned_ = false;
};

std::vector<X509*> extra_authorities() {
  static ExtraAuthorities authorities;
  return authorities.get();
}

CURLcode add_extra_authorities(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* certificate : extra_authorities()) {
    // A certificate already in the store is not an error for OpenSSL 3.
    X509_STORE_add_cert(store, certificate);
  }
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

void apply_tls_trust(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's authorities from OpenSSL's hashed folder, looked up one by one as a chain
  // needs them, instead of parsing the whole bundle file for every connection (milliseconds of
  // CPU each, the larger part of a small request). Same anchors: the folder is made from the
  // same bundle.
  static const std::string system_folder = [] {
    const char* folder = X509_get_default_cert_dir();
    std::error_code error;
    return folder && std::filesystem::is_directory(folder, error) ? std::string(folder) : std::string();
  }();
  if (!system_folder.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, system_folder.c_str());
  }
  if (build_config::extra_ca_file.empty()) return;
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_authorities) != CURLE_OK) {
    static const bool logged = [] {
      log::write(log::Level::warn, "app::http",
                 "This libcurl cannot add the extra certificate authority (not built on OpenSSL)");
      return true;
    }();
    (void)logged;
  }
}

}  // namespace tessary::platform
