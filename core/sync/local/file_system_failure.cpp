/*
 * Turns the text of a failed file operation into a FileSystemError that carries the resource and a
 * callee. Both classifiers first take the number out of the text with osErrorNumber, choose a kind
 * from it, and build the error through fileSystemError, which falls back on a default message when
 * it is given an empty one. A text without a number gives nothing, so the caller still has its own
 * failure to deal with.
 */
#include "core/sync/local/file_system_failure.hpp"
#include "core/sync/model/resource_node_json.hpp"

#include <cctype>

namespace tessary::sync {

std::string_view defaultMessage(FileSystemErrorKind kind) noexcept {
  switch (kind) {
    case FileSystemErrorKind::notPermittedOperation: return "Failed to operate on file";
    case FileSystemErrorKind::illegalCharacter: return "Illegal character on file";
    case FileSystemErrorKind::accessDenied: return "Access denied";
    case FileSystemErrorKind::notFound: return "File not found";
    case FileSystemErrorKind::unknown: return "An unknown error has occured";
  }
  return "An unknown error has occured";
}

std::optional<int> osErrorNumber(std::string_view text) noexcept {
  static constexpr std::string_view marker = "os error ";
  // A marker with no digit right after it is passed over and the search goes on one character
  // further: "os error x, os error 5" gives 5.
  for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    std::size_t i = at + marker.size();
    int number = 0;
    std::size_t digits = 0;
    // At most nine digits are read, so the number stays within an int (999999999 at most). The
    // cast matters because isdigit is undefined for a negative char, as in UTF-8 text.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 9) {
      number = number * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits > 0) return number;
  }
  return std::nullopt;
}

FileSystemError fileSystemError(FileSystemErrorKind kind, std::string message,
                                const ResourceNode& resource, std::string callee) {
  if (message.empty()) message = std::string(defaultMessage(kind));
  return FileSystemError(message, {{"resource", toJson(resource, false)}, {"callee", std::move(callee)}});
}

std::optional<FileSystemError> classifyCreateFailure(std::string_view text, const ResourceNode& resource) {
  const auto number = osErrorNumber(text);
  if (!number) return std::nullopt;
  if (*number == 123 || *number == 84)
    return fileSystemError(FileSystemErrorKind::illegalCharacter, std::string(text), resource, "illegalCharacter");
  if (*number == 2)
    return fileSystemError(FileSystemErrorKind::notFound, std::string(text), resource, "notFound");
  return fileSystemError(FileSystemErrorKind::unknown, std::string(text), resource, "unknown");
}

std::optional<FileSystemError> classifyChangeFailure(std::string_view text, const ResourceNode& resource,
                                                     const std::string& callee) {
  const auto number = osErrorNumber(text);
  if (!number) return std::nullopt;
  if (*number == 1)
    return fileSystemError(FileSystemErrorKind::notPermittedOperation, std::string(text), resource, callee);
  if (*number == 5 || *number == 13)
    return fileSystemError(FileSystemErrorKind::accessDenied, std::string(text), resource, callee);
  // Number 2 ends up here as well, since only the create side has a notFound case. The caller's
  // callee is replaced by "unknown".
  return fileSystemError(FileSystemErrorKind::unknown, std::string(text), resource, "unknown");
}

}  // namespace tessary::sync
