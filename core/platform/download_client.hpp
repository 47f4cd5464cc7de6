#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/platform/fetch_error.hpp"
#include "core/platform/http.hpp"

namespace tessary::platform {

// Fetches the bytes of a stored file by its full URL (the platform hands it out). Sends only
// the Bearer token, and only to the platform's hosts.
class DownloadClient {
 public:
  static DownloadClient create(std::optional<std::string> accessToken = std::nullopt);
  explicit DownloadClient(std::optional<std::string> accessToken, Http http = Http());

  const HttpHeaders& headers() const { return headers_; }

  // Streams the content at `url` (not joined to the base URL) into `destination`, created or
  // truncated; holds at most 64 KB of it in memory. Gives the number of bytes written. The caller
  // passes a temporary name in the target folder and renames it into place.
  // Throws FetchError "Failed to fetch: <url>" (status other than 200), EmptyContentError
  // "Data is empty: <url>" (no bytes), HttpError (no answer) or FileSystemError (writing);
  // on every failure `destination` is removed. `interruption`, when given, is the request's
  // (what it throws ends the download and reaches the caller).
  std::uint64_t get(const std::string& url, const std::filesystem::path& destination,
                    std::function<void()> interruption = {}) const;

 private:
  HttpHeaders headers_;
  Http http_;
};

}  // namespace tessary::platform
