#include "core/sync/ondemand/mount_points.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/fs/os_error.hpp"

extern char** environ;

namespace tessary::sync {

namespace {

// A user without the right to unmount (not root) goes through the setuid helper of libfuse3,
// which unmounts only the user's own FUSE mounts. Run without a shell, so no path is ever parsed
// as a command; its complaints are dropped when `quiet` (a busy mount is an expected answer).
int runFusermount(const std::vector<std::string>& arguments, bool quiet) {
  std::vector<char*> argv;
  std::string program = "fusermount3";
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw fs::OsError(spawned, "fusermount3", arguments.back());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw fs::OsError(errno, "waitpid", arguments.back());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool mayUnmountDirectly() { return ::geteuid() == 0; }

bool isMountPoint(const std::string& path) {
  struct stat self {};
  struct stat parent {};
  if (::lstat(path.c_str(), &self) != 0) return errno == ENOTCONN;
  if (::lstat((path + "/..").c_str(), &parent) != 0) return true;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace

bool isStaleMount(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOTCONN;
  // The kernel answers stat from attributes it still holds (for a second after the program
  // died); statfs always asks the file system's program.
  struct statfs usage {};
  return ::statfs(path.c_str(), &usage) != 0 && errno == ENOTCONN;
}

bool unmountNow(const std::string& path) {
  if (mayUnmountDirectly()) {
    if (::umount2(path.c_str(), UMOUNT_NOFOLLOW) == 0) return true;
    if (errno == EBUSY) return false;
    if (errno == EINVAL || errno == ENOENT) return true;  // not (or no longer) a mount point
    throw fs::OsError(errno, "umount2", path);
  }
  if (runFusermount({"-u", "-q", path}, true) == 0) return true;
  if (!isMountPoint(path)) return true;
  return false;
}

void unmountLazily(const std::string& path) {
  if (mayUnmountDirectly()) {
    if (::umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0 || errno == EINVAL || errno == ENOENT) return;
    throw fs::OsError(errno, "umount2", path);
  }
  if (runFusermount({"-u", "-z", "-q", path}, false) != 0 && isMountPoint(path))
    throw fs::OsError(EPERM, "fusermount3", path);
}

void unmountStale(const std::string& path) { unmountLazily(path); }

}  // namespace tessary::sync
