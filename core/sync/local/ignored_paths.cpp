#include "core/sync/local/ignored_paths.hpp"

#include <array>
#include <random>

#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

namespace {
constexpr std::array<std::string_view, 6> kOfficeEndings = {"xls", "xlsx", "doc", "docx", "ppt", "pptx"};

std::string separated(std::string_view text) {
  std::string result(1, kSeparator);
  result += text;
  return result;
}
}  // namespace

bool isSystemFile(std::string_view path) noexcept { return path.ends_with(".DS_Store"); }

bool isTemporaryFile(std::string_view path) noexcept {
  static const std::string owner_marker = separated("~$");
  static const std::string lock_marker = separated(".~lock.");
  if (path.find(owner_marker) != std::string_view::npos) {
    for (auto ending : kOfficeEndings)
      if (path.ends_with(ending)) return true;
  }
  return path.ends_with('#') && path.find(lock_marker) != std::string_view::npos;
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
