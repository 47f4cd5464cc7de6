#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::commands {

// https://<web host><path> for a page of the platform's web site. The path must begin with
// one "/" and hold only URL path characters (no "\\", "@", spaces or controls), and the
// host of the finished URL must be the whole configured web host, so nothing the page sends
// can point the browser at another site. Throws Failure "InvalidLink" otherwise.
std::string platform_page_url(std::string_view web_host, std::string_view path);

// mailto:<address>?subject=Tessary%20Drive
std::string support_mail_uri(std::string_view address);

// file:// + the path, percent-encoded except for unreserved characters and "/".
std::string file_uri(const std::filesystem::path& path);

// The drive folder, or one box folder below it: sub_path must be a single name (no "/",
// NUL, "." or ".."). Throws Failure "InvalidLink" otherwise.
std::filesystem::path box_folder(const std::filesystem::path& drive, std::string_view sub_path);

}  // namespace tessary::commands
