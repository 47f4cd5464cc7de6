/*
 * Builds the URIs and folder paths that are handed to the desktop, and refuses page input that
 * could lead elsewhere. The web page and box folder builders check their input and throw
 * InvalidLink; the mail and file builders only format what they are given.
 */
#include "core/commands/desktop_links.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "core/failure.hpp"

namespace tessary::commands {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw Failure("InvalidLink", what); }

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// The host part of an absolute https URL, lower case.
std::string host_of(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.substr(0, scheme.size()) != scheme) return {};
  url.remove_prefix(scheme.size());
  // Without any of these characters `end` is npos and the rest of the URL is the host. A port or
  // user part stays in the result, so it counts in the comparison.
  const auto end = url.find_first_of("/?#");
  std::string host(url.substr(0, end));
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace

std::string platform_page_url(std::string_view web_host, std::string_view path) {
  if (path.empty() || path.front() != '/' || path.substr(0, 2) == "//") {
    refuse("Refused page path " + std::string(path) + ": it must begin with one /");
  }
  for (const unsigned char c : path) {
    // The bounds exclude controls, space, DEL and all non-ASCII bytes, so such characters must
    // arrive percent-encoded.
    if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '@') refuse("Refused page path " + std::string(path));
  }
  std::string expected(web_host);
  for (auto& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string url = "https://" + std::string(web_host) + std::string(path);
  // The finished URL is read back as a last check. A configured host that is empty or holds "/",
  // "?" or "#" never matches, so the call is refused.
  if (expected.empty() || host_of(url) != expected) refuse("Refused page path " + std::string(path));
  return url;
}

std::string support_mail_uri(std::string_view address) {
  return "mailto:" + std::string(address) + "?subject=Tessary%20Drive";
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Bytes are taken unsigned so that the shift below gives an index from 0 to 15. A space becomes
  // %20, and the two UTF-8 bytes of "é" become %C3%A9.
  for (const unsigned char c : path.string()) {
    if (unreserved(c) || c == '/') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xf];
    }
  }
  return uri;
}

std::filesystem::path box_folder(const std::filesystem::path& drive, std::string_view sub_path,
                                 const std::set<std::string>& box_folders) {
  if (sub_path.empty()) return drive;
  // As the message shows it: a NUL would cut the message short.
  std::string shown;
  for (const char c : sub_path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  std::filesystem::path folder = drive;
  bool first = true;
  // With "Docs/2024" the steps are 0 to 4 and 5 to 9, then `at` is 10 and the loop ends. The bound
  // is <= so that the trailing slash of "Docs/" yields an empty last step, which is refused.
  for (std::size_t at = 0; at <= sub_path.size();) {
    const auto end = std::min(sub_path.find('/', at), sub_path.size());
    const std::string_view step = sub_path.substr(at, end - at);
    if (step.empty() || step == "." || step == ".." || step.find('\0') != std::string_view::npos) {
      refuse("Refused box folder " + shown + ": not a path inside a box folder");
    }
    if (first && box_folders.count(std::string(step)) == 0) refuse("Refused box folder " + shown + ": not a box folder");
    first = false;
    // A step holds no "/", so appending it can only go deeper; an absolute path would replace the
    // folder.
    folder /= std::string(step);
    // lstat: a link is refused rather than followed, wherever it would lead.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      refuse("Refused box folder " + shown + ": not a folder");
    }
    at = end + 1;
  }
  return folder;
}

}  // namespace tessary::commands
