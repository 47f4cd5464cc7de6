#include "core/sync/local/ignored_paths.hpp"

#include <array>
#include <random>

#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

namespace {
constexpr std::array<std::string_view, 6> kOfficeEndings = {"xls", "xlsx", "doc", "docx", "ppt", "pptx"};

// The item's own name: a rule about names must not catch everything below a folder whose
// name happens to look like an office file ("~$ reports/summary.docx" is the user's file).
std::string_view ownName(std::string_view path) noexcept {
  const auto cut = path.rfind(kSeparator);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}
}  // namespace

bool isSystemFile(std::string_view path) noexcept { return ownName(path).ends_with(".DS_Store"); }

bool isTemporaryFile(std::string_view path) noexcept {
  const std::string_view name = ownName(path);
  if (name.starts_with("~$")) {
    for (auto ending : kOfficeEndings)
      if (name.ends_with(ending)) return true;
  }
  return name.starts_with(".~lock.") && name.ends_with('#');
}

bool isIgnoredPath(std::string_view path) noexcept { return isSystemFile(path) || isTemporaryFile(path); }

bool isDownloadTemporaryName(std::string_view fileName) noexcept {
  static constexpr std::string_view prefix = ".~lock.tessary-";
  return fileName.size() == prefix.size() + 17 && fileName.starts_with(prefix) && fileName.ends_with('#');
}

std::string downloadTemporaryName() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = ".~lock.tessary-";
  auto value = generator();
  for (int i = 0; i < 16; ++i, value >>= 4) name += hex[value & 0xf];
  name += '#';
  return name;
}

}  // namespace tessary::sync
