/*
 * Sends HTTP requests through one libcurl handle and hands back what arrives. Each request runs
 * reset, which empties the shared body_ and picks the url and one of three header lists, then adds
 * its payload, then calls perform, during which collect fills body_. Only after that is body_
 * written to a file or read by result. The handle, body_ and the lists are shared without a lock,
 * so one object serves one thread at a time.
 */
#pragma once
// The peer of the transfer benches: the requests the client makes, sent one after the other
// by plain libcurl on one kept-alive connection.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/api_client.hpp"

namespace tessary::bench {

// One libcurl handle for the whole loop: its connection stays open between requests.
class CurlLoop {
 public:
  CurlLoop(const std::string& caFile, const std::string& token) : handle_(curl_easy_init()) {
    if (!handle_) throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlLoop::collect);
    // libcurl keeps this address, so the object has to stay where it is while the handle lives;
    // the deleted copy operations ensure that.
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
    const auto headers = platform::ApiClient::create(token).headers();
    for (const auto& [name, value] : headers) {
      const std::string line = name + ": " + value;
      jsonHeaders_ = curl_slist_append(jsonHeaders_, line.c_str());
      // Form posts go without Content-Type because libcurl writes its own multipart/form-data
      // value, which carries the boundary. HTTP header names ignore case, hence the comparison.
      if (strcasecmp(name.c_str(), "content-type") != 0) formHeaders_ = curl_slist_append(formHeaders_, line.c_str());
    }
    // A name with nothing after the colon removes the header, so libcurl does not hold back a
    // large body waiting for "100 Continue".
    formHeaders_ = curl_slist_append(formHeaders_, "Expect:");
    fileHeaders_ = curl_slist_append(fileHeaders_, ("Authorization: Bearer " + token).c_str());
  }
  ~CurlLoop() {
    curl_slist_free_all(jsonHeaders_);
    curl_slist_free_all(formHeaders_);
    curl_slist_free_all(fileHeaders_);
    curl_easy_cleanup(handle_);
  }
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // The bytes of a download url, written to `file` as the client writes them.
  void download(const std::string& url, const std::filesystem::path& file) {
    reset("GET", url, fileHeaders_);
    perform(url);
    // The file is opened only after a 200 answer, so a failed request leaves an existing file as
    // it was.
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, body_.data(), body_.size()) != static_cast<ssize_t>(body_.size())) {
      throw std::runtime_error("cannot write " + file.string());
    }
    ::close(fd);
  }

  nlohmann::json postJson(const std::string& url, const nlohmann::json& body) {
    reset("POST", url, jsonHeaders_);
    const std::string text = body.dump();
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    // libcurl does not copy these bytes, so text must live until perform returns. This option also
    // makes the request a POST.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, text.c_str());
    perform(url);
    return result(url);
  }

  // The upload as the client sends it: the text fields, then the file part without a type.
  nlohmann::json postUpload(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::string& fileName, const std::string& content) {
    reset("POST", url, formHeaders_);
    curl_mime* mime = curl_mime_init(handle_);
    for (const auto& [name, value] : fields) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name.c_str());
      curl_mime_data(part, value.data(), value.size());
    }
    curl_mimepart* part = curl_mime_addpart(mime);
    // With curl_mime_filename, libcurl could derive a Content-Type from the extension; a
    // ready-made header avoids that. The part owns the list and frees it with the mime.
    const std::string disposition = "Content-Disposition: form-data; name=\"userfile\"; filename=\"" + fileName + "\"";
    curl_mime_headers(part, curl_slist_append(nullptr, disposition.c_str()), 1);
    curl_mime_data(part, content.data(), content.size());
    curl_easy_setopt(handle_, CURLOPT_MIMEPOST, mime);
    perform(url);
    curl_mime_free(mime);
    return result(url);
  }

 private:
  static size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  void reset(const char* method, const std::string& url, curl_slist* headers) {
    body_.clear();
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle_, CURLOPT_MIMEPOST, nullptr);
    // Undoes an earlier POST on this handle. A POST needs nothing here, since POSTFIELDS or
    // MIMEPOST selects it.
    if (std::strcmp(method, "GET") == 0) curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  }

  void perform(const std::string& url) {
    const CURLcode code = curl_easy_perform(handle_);
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP error is still CURLE_OK to libcurl: a 404 ends as "No error, status 404", while a
    // refused connection gives status 0.
    if (code != CURLE_OK || status != 200) {
      throw std::runtime_error(url + ": " + curl_easy_strerror(code) + ", status " + std::to_string(status));
    }
  }

  nlohmann::json result(const std::string& url) const {
    const nlohmann::json answer = nlohmann::json::parse(body_, nullptr, false);
    if (answer.is_discarded() || !answer.contains("result")) throw std::runtime_error(url + ": " + body_);
    return answer.at("result");
  }

  CURL* handle_;
  std::string body_;
  curl_slist* jsonHeaders_ = nullptr;
  curl_slist* formHeaders_ = nullptr;
  curl_slist* fileHeaders_ = nullptr;
};

}  // namespace tessary::bench
