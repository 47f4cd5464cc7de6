/*
 * Flushes the file systems holding a list of folders, told apart by device number so that folders
 * sharing one cost a single flush.
 */
#include "core/sync/local/durable_contents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/fs/os_error.hpp"

namespace tessary::sync {

void syncFileSystems(const std::vector<std::string>& folders) {
  std::set<dev_t> done;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && done.insert(info.st_dev).second && ::syncfs(fd) != 0) {
      // Kept before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw fs::OsError(error, "syncfs", folder);
    }
    ::close(fd);
  }
}

}  // namespace tessary::sync
