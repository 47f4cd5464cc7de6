/*
 * Decides whether a local file and the platform's file have equal content, trying the cheap
 * answers (kind, size, emptiness) before downloading and comparing blocks. The batch step applies
 * such a comparison to each candidate and collects the keys that matched.
 */
#include "core/sync/pass/same_bytes.hpp"

#include <unistd.h>

#include <array>
#include <fstream>

#include "core/platform/logger.hpp"
#include "core/sync/local/ignored_paths.hpp"
#include "core/sync/ondemand/placeholder_checks.hpp"

namespace tessary::sync {

namespace {

// Reads both files in blocks of 65536 bytes: two equal files of 100000 bytes compare 65536, then
// 34464, then read 0 and return true. A file that cannot be opened counts as different.
bool sameFileBytes(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) return false;
  std::array<char, 1 << 16> one{};
  std::array<char, 1 << 16> two{};
  for (;;) {
    first.read(one.data(), one.size());
    second.read(two.data(), two.size());
    const std::streamsize got = first.gcount();
    if (got != second.gcount()) return false;
    if (got == 0) return true;
    if (!std::equal(one.begin(), one.begin() + got, two.begin())) return false;
  }
}

}  // namespace

bool sameBytes(const BoxFolders& folders, const RemoteResources& resources, const ResourceNode& local,
                 const ResourceNode& remote, const platform::CallContext& context) {
  if (local.isDir() || remote.isDir()) return local.isDir() && remote.isDir();
  if (local.localSize != remote.size) return false;
  // The sizes are equal by now, so both files are empty and no download is needed.
  if (remote.size == 0) return true;
  if (!remote.url) return false;

  const std::string path = folders.localEntryPath(local);
  // A placeholder's hole would compare as zeros, never as the platform's bytes.
  refusePlaceholder(path, local.id);
  const std::string folder = path.substr(0, path.rfind(kSeparator));
  const std::string fetched = folder + kSeparator + downloadTemporaryName();
  // Set up before the download so that a fetch that throws part-way also has its temporary file
  // removed.
  struct Drop {
    const std::string& path;
    ~Drop() { ::unlink(path.c_str()); }
  } drop{fetched};
  resources.getAttachment(remote.url, fetched, context, std::string(local.sphereExternalId()));
  return sameFileBytes(path, fetched);
}

IdenticalContents identicalContents(const std::vector<SameBytesCandidate>& candidates, const ContentComparison& compare,
                                    const std::optional<platform::LogContext>& log) {
  IdenticalContents identical;
  if (!compare) return identical;
  for (const SameBytesCandidate& candidate : candidates) {
    // Caught per candidate, so one failed comparison leaves its key out and the remaining
    // candidates are still compared.
    try {
      if (compare(candidate.local, candidate.remote)) identical.insert(candidate.key);
    } catch (const std::exception& failure) {
      platform::Logger(platform::LogKind::warn, "resolveOperations", log)(nlohmann::json{{"id", candidate.key}}, failure);
    }
  }
  return identical;
}

}  // namespace tessary::sync
