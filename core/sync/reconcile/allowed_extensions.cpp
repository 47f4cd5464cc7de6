/*
 * Answers whether a file extension is in a fixed table, by lowering its case and searching the
 * table in sorted order. The table is a compile-time constant, so lookups share no mutable state.
 */
#include "core/sync/reconcile/allowed_extensions.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/sync/model/ascii_case.hpp"

namespace tessary::sync {

namespace {

// The extensions the platform accepts, sorted for a binary search.
constexpr std::array<std::string_view, 189> kAllowed{{
    "3g2", "3gp", "7z", "7zip", "aac", "ac3", "ai", "aif", "aifc", "aiff", "au", "avi", "bin",
    "bmp", "cdr", "cer", "class", "cpt", "cr2", "crl", "crt", "csr", "css", "csv", "dcr", "der",
    "dir", "dll", "dms", "doc", "docx", "dot", "dotx", "dvi", "dxr", "eml", "eps", "exe", "f4v",
    "flac", "flv", "gif", "gpg", "gtar", "gwb", "gz", "gzip", "heic", "hqx", "htm", "html",
    "ical", "ico", "ics", "idml", "indd", "iwb", "j2k", "jar", "jp2", "jpe", "jpeg", "jpf",
    "jpg", "jpg2", "jpm", "jpx", "js", "json", "kdb", "key", "kml", "kmz", "lha", "log", "ly",
    "lzh", "m3u", "m4a", "m4u", "m4v", "mid", "midi", "mif", "mj2", "mjp2", "mm", "mov", "movie",
    "mp2", "mp3", "mp4", "mpe", "mpeg", "mpg", "mpga", "msg", "mvdx", "oda", "odc", "odf", "odg",
    "odi", "odm", "odp", "ods", "odt", "ogg", "ogv", "otc", "otf", "otg", "oth", "oti", "otp",
    "ots", "ott", "p10", "p12", "p7a", "p7c", "p7m", "p7r", "p7s", "pdf", "pem", "pgp", "php",
    "php3", "php4", "phps", "phtml", "png", "pps", "ppsx", "ppt", "pptx", "ps", "psd", "pub",
    "qt", "ra", "ram", "rar", "rm", "rpm", "rsa", "rtf", "rtx", "rv", "sea", "shtml", "sit",
    "smi", "smil", "so", "srt", "sst", "svg", "swf", "tar", "text", "tgz", "tif", "tiff", "txt",
    "vcf", "vlc", "vtt", "wav", "wbxml", "webm", "wma", "wmlc", "wmv", "word", "xht", "xhtml",
    "xl", "xls", "xlsm", "xlsx", "xmind", "xml", "xsl", "xspf", "z", "zip", "zsh",
}};

// The binary search gives wrong answers on an unsorted table, so a misplaced entry stops the
// build. Digits sort before letters, and a prefix before its longer form, as "7z" before "7zip".
// Removing an entry without lowering the array size leaves an empty view at the end, which fails
// here too.
static_assert(std::is_sorted(kAllowed.begin(), kAllowed.end()));

}  // namespace

bool isAllowedExtension(std::string_view ext) {
  if (ext.empty()) return false;
  const std::string lower = asciiLower(ext);
  // The entries are lower case without a dot: "JPEG" becomes "jpeg" and is found, while ".pdf" is
  // not.
  return std::binary_search(kAllowed.begin(), kAllowed.end(), std::string_view(lower));
}

std::size_t allowedExtensionCount() noexcept { return kAllowed.size(); }

}  // namespace tessary::sync
