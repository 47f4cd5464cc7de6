#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>

namespace tessary::platform {

// libcurl's URL parser, for reading the parts of a URL the way the transfers will read them.
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// One part of a parsed URL; empty when it has none.
inline std::string urlPart(CURLU* url, CURLUPart what, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, what, &text, flags) != CURLUE_OK || !text) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace tessary::platform
