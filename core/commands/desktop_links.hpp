#pragma once
#include <filesystem>
#include <set>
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

// The drive folder (empty sub_path), or a folder of a box: sub_path is the name of one of
// `box_folders` (the folders of the boxes the state knows, by name), optionally followed by
// "/" and folders inside it. Every step must be a real folder on disk (not a link, not a
// file) and no step may be empty, ".", ".." or hold NUL, so the path never leads out of the
// box folder. Throws Failure "InvalidLink" otherwise.
std::filesystem::path box_folder(const std::filesystem::path& drive, std::string_view sub_path,
                                 const std::set<std::string>& box_folders);

}  // namespace tessary::commands
