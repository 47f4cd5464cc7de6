#define FUSE_USE_VERSION 312
#include "core/sync/ondemand/fuse_mount.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/fs/os_error.hpp"
#include "core/sync/ondemand/mount_points.hpp"

// libfuse's path API rather than its inode API: every call names a path of the backing folder,
// so a rename or a replacement the engine makes there is simply what the next lookup finds, and
// no descriptor is held per inode the kernel remembers (a box of 100k files would hold 100k).
// libfuse keeps the inode table; its cost is a path built per call and a path lock while a call
// runs, which only holds a rename or removal of a file whose open waits for its fetch (or of
// its folders).
// Reads and writes on open files take no path (nullpath_ok).
namespace tessary::sync {

MountFailed::MountFailed(const std::string& mountPoint, const std::string& backingFolder, const std::string& reason)
    : Failure("MountFailed", "Cannot mount " + mountPoint + ": " + reason,
              {{"mountPoint", mountPoint}, {"backingFolder", backingFolder}, {"reason", reason}}) {}

namespace {

using Clock = std::chrono::steady_clock;

// Short enough that a change the engine makes in the backing folder shows through the mount
// within a second; long enough that `ls -l` of a folder is not one lookup per item per call.
// Names found missing are not remembered: the engine creates files at any time.
constexpr double kEntryTimeoutSeconds = 1.0;
constexpr double kAttributeTimeoutSeconds = 1.0;
constexpr double kNegativeTimeoutSeconds = 0.0;
// Each fetch waiting in an open holds a thread; listings and reads need threads of their own.
constexpr unsigned kMaxThreads = 64;
// How long stop() waits for open files to close before detaching the mount.
constexpr auto kBusyWait = std::chrono::seconds(2);

// libfuse's last complaint, for the reason of a failed mount (it writes its reasons to its log,
// not to errno).
std::mutex logMutex;
std::string lastLogLine;

void keepLogLine(enum fuse_log_level, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  std::lock_guard lock(logMutex);
  lastLogLine = line;
  while (!lastLogLine.empty() && (lastLogLine.back() == '\n' || lastLogLine.back() == ' ')) lastLogLine.pop_back();
}

// One open of a file through the mount. While the backing file is a placeholder not changed
// through this handle, reads come from the cached content; the first change makes the backing
// file ordinary and from then on everything is the backing file's.
struct OpenFile {
  int backing = -1;
  ino_t inode = 0;
  int content = -1;
  ContentCache::Pin pin;
  bool placeholder = false;
  std::string relativePath;
  std::shared_mutex state;

  ~OpenFile() {
    if (content >= 0) ::close(content);
    if (backing >= 0) ::close(backing);
  }
};

OpenFile* openFileOf(const fuse_file_info* fi) { return reinterpret_cast<OpenFile*>(fi->fh); }

// The path libfuse gives ("/a/b", "/" for the root) relative to the backing folder.
std::string relativeOf(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? std::string(".") : std::string(path);
}

int errnoResult() { return -errno; }

// Runs a call, turning failures into the error number the kernel gets.
template <typename Call>
int guarded(Call&& call) {
  try {
    return call();
  } catch (const fs::OsError& error) {
    return -error.error_number();
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (...) {
    return -EIO;
  }
}

bool isPlaceholderAttribute(const char* name) { return std::strcmp(name, kPlaceholderAttribute) == 0; }

}  // namespace

struct FuseMount::Impl {
  Impl(std::string backing, std::string mount, ContentCache& contents, FuseMountCallbacks hooks)
      : backingFolder(std::move(backing)), mountPoint(std::move(mount)), cache(contents), callbacks(std::move(hooks)) {}

  const std::string backingFolder;
  const std::string mountPoint;
  ContentCache& cache;
  const FuseMountCallbacks callbacks;

  int backingDir = -1;
  struct fuse* fuse = nullptr;
  std::thread loop;
  // Two handles of one placeholder may both want to make it ordinary: one fills, the other then
  // finds it ordinary.
  std::mutex materializeMutex;
  // What the kernel has open, so that what a closed connection never released is still freed,
  // and so that the engine can tell which files are open.
  mutable std::mutex handlesMutex;
  std::unordered_set<OpenFile*> openFiles;
  std::unordered_set<DIR*> openDirs;

  static Impl& self() { return *static_cast<Impl*>(fuse_get_context()->private_data); }
  std::string fullPath(const char* path) const { return backingFolder + path; }

  void reportFetchFailure(const std::string& relativePath, const ContentFetchFailed& failure) const {
    if (!callbacks.onFetchFailure) return;
    try {
      callbacks.onFetchFailure(relativePath, failure);
    } catch (...) {
      // A report that fails must not change what the application is answered.
    }
  }

  // Makes the placeholder at the inode of `fd` (open for writing) an ordinary file in place:
  // empty when `empty` (it is being truncated to nothing), else with its fetched bytes. Nothing
  // to do for a file that is ordinary already.
  int makeOrdinary(int fd, const std::string& relativePath, bool empty) {
    const std::optional<PlaceholderMark> mark = readPlaceholder(fd);
    if (!mark) return 0;
    if (empty) {
      std::lock_guard lock(materializeMutex);
      if (::ftruncate(fd, 0) != 0) return errnoResult();
      if (::fremovexattr(fd, kPlaceholderAttribute) != 0 && errno != ENODATA) return errnoResult();
      return 0;
    }
    ContentCache::Pin pin;
    try {
      pin = cache.ensurePinned(*mark);
    } catch (const ContentFetchFailed& failure) {
      reportFetchFailure(relativePath, failure);
      return -EIO;
    }
    std::lock_guard lock(materializeMutex);
    if (!readPlaceholder(fd)) return 0;
    const int content = ::open(pin.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (content < 0) return errnoResult();
    try {
      fillPlaceholder(fd, content);
    } catch (...) {
      ::close(content);
      throw;
    }
    ::close(content);
    return 0;
  }

  // A second descriptor of the same inode for writing: the handle's own may be read-only or
  // appending, and filling needs neither.
  static int reopenForWriting(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }

  int materializeHandle(OpenFile& file, bool empty) {
    std::unique_lock lock(file.state);
    if (!file.placeholder) return 0;
    const int writable = reopenForWriting(file.backing);
    if (writable < 0) return errnoResult();
    int result = 0;
    try {
      result = makeOrdinary(writable, file.relativePath, empty);
    } catch (...) {
      ::close(writable);
      throw;
    }
    ::close(writable);
    if (result == 0) file.placeholder = false;
    return result;
  }

  int openBacking(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
    const std::string relative = relativeOf(path);
    auto file = std::make_unique<OpenFile>();
    file->relativePath = relative;
    file->backing = ::openat(backingDir, relative.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (file->backing < 0) return errnoResult();
    if (const std::optional<PlaceholderMark> mark = readPlaceholder(file->backing)) {
      if ((flags & O_TRUNC) != 0) {
        // The open emptied it already: only the mark is left to go, and the inode stays.
        if (::fremovexattr(file->backing, kPlaceholderAttribute) != 0 && errno != ENODATA) return errnoResult();
      } else {
        file->placeholder = true;
        if ((flags & O_ACCMODE) != O_WRONLY) {
          try {
            file->pin = cache.ensurePinned(*mark);
          } catch (const ContentFetchFailed& failure) {
            reportFetchFailure(relative, failure);
            return -EIO;
          }
          file->content = ::open(file->pin.path().c_str(), O_RDONLY | O_CLOEXEC);
          if (file->content < 0) return errnoResult();
        }
      }
    }
    // The page cache goes at each open: the engine changes backing files behind the kernel.
    fi->keep_cache = 0;
    fi->direct_io = 0;
    struct stat info {};
    if (::fstat(file->backing, &info) != 0) return errnoResult();
    file->inode = info.st_ino;
    std::lock_guard lock(handlesMutex);
    openFiles.insert(file.get());
    fi->fh = reinterpret_cast<std::uint64_t>(file.release());
    return 0;
  }

  // --- the operations -------------------------------------------------------------------

  static void* init(fuse_conn_info* connection, fuse_config* config) {
    config->use_ino = 1;
    config->entry_timeout = kEntryTimeoutSeconds;
    config->attr_timeout = kAttributeTimeoutSeconds;
    config->negative_timeout = kNegativeTimeoutSeconds;
    // An unlinked open file is removed from the backing folder at once: the default keeps it as
    // a hidden file there, which the engine would take for a new item.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    config->kernel_cache = 0;
    config->auto_cache = 0;
    config->direct_io = 0;
    // A write returns once the backing file has it: no writes held in the kernel for later.
    connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    if ((connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    return fuse_get_context()->private_data;
  }

  static int getattr(const char* path, struct stat* info, fuse_file_info* fi) {
    return guarded([&] {
      if (fi != nullptr) return ::fstat(openFileOf(fi)->backing, info) == 0 ? 0 : errnoResult();
      return ::fstatat(self().backingDir, relativeOf(path).c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                                   : errnoResult();
    });
  }

  static int readlink(const char* path, char* buffer, size_t size) {
    if (size == 0) return -EINVAL;
    const ssize_t length = ::readlinkat(self().backingDir, relativeOf(path).c_str(), buffer, size - 1);
    if (length < 0) return errnoResult();
    buffer[length] = '\0';
    return 0;
  }

  static int mknod(const char* path, mode_t mode, dev_t device) {
    return ::mknodat(self().backingDir, relativeOf(path).c_str(), mode, device) == 0 ? 0 : errnoResult();
  }

  static int mkdir(const char* path, mode_t mode) {
    return ::mkdirat(self().backingDir, relativeOf(path).c_str(), mode) == 0 ? 0 : errnoResult();
  }

  static int unlink(const char* path) {
    return ::unlinkat(self().backingDir, relativeOf(path).c_str(), 0) == 0 ? 0 : errnoResult();
  }

  static int rmdir(const char* path) {
    return ::unlinkat(self().backingDir, relativeOf(path).c_str(), AT_REMOVEDIR) == 0 ? 0 : errnoResult();
  }

  static int symlink(const char* target, const char* path) {
    return ::symlinkat(target, self().backingDir, relativeOf(path).c_str()) == 0 ? 0 : errnoResult();
  }

  static int rename(const char* from, const char* to, unsigned int flags) {
    const int dir = self().backingDir;
    return ::renameat2(dir, relativeOf(from).c_str(), dir, relativeOf(to).c_str(), flags) == 0 ? 0 : errnoResult();
  }

  static int chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi != nullptr) return ::fchmod(openFileOf(fi)->backing, mode) == 0 ? 0 : errnoResult();
    return ::fchmodat(self().backingDir, relativeOf(path).c_str(), mode, 0) == 0 ? 0 : errnoResult();
  }

  static int chown(const char* path, uid_t user, gid_t group, fuse_file_info* fi) {
    if (fi != nullptr) return ::fchown(openFileOf(fi)->backing, user, group) == 0 ? 0 : errnoResult();
    return ::fchownat(self().backingDir, relativeOf(path).c_str(), user, group, AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : errnoResult();
  }

  static int truncate(const char* path, off_t size, fuse_file_info* fi) {
    return guarded([&] {
      Impl& mount = self();
      if (fi != nullptr) {
        OpenFile& file = *openFileOf(fi);
        if (const int made = mount.materializeHandle(file, size == 0); made != 0) return made;
        return ::ftruncate(file.backing, size) == 0 ? 0 : errnoResult();
      }
      const std::string relative = relativeOf(path);
      const int fd = ::openat(mount.backingDir, relative.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return errnoResult();
      int result = 0;
      try {
        result = mount.makeOrdinary(fd, relative, size == 0);
        if (result == 0 && ::ftruncate(fd, size) != 0) result = errnoResult();
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
      return result;
    });
  }

  static int utimens(const char* path, const struct timespec times[2], fuse_file_info* fi) {
    if (fi != nullptr) return ::futimens(openFileOf(fi)->backing, times) == 0 ? 0 : errnoResult();
    return ::utimensat(self().backingDir, relativeOf(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                                    : errnoResult();
  }

  static int open(const char* path, fuse_file_info* fi) {
    return guarded([&] { return self().openBacking(path, fi->flags, 0, fi); });
  }

  static int create(const char* path, mode_t mode, fuse_file_info* fi) {
    return guarded([&] { return self().openBacking(path, fi->flags | O_CREAT, mode, fi); });
  }

  static int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    OpenFile& file = *openFileOf(fi);
    std::shared_lock lock(file.state);
    int fd = file.backing;
    if (file.placeholder) {
      // Opened for writing only, then read: its bytes are not here, and zeros would be a lie.
      if (file.content < 0) return -EIO;
      fd = file.content;
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return done > 0 ? static_cast<int>(done) : errnoResult();
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<int>(done);
  }

  static int write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return guarded([&] {
      OpenFile& file = *openFileOf(fi);
      if (const int made = self().materializeHandle(file, false); made != 0) return made;
      size_t done = 0;
      while (done < size) {
        const ssize_t put = ::pwrite(file.backing, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return done > 0 ? static_cast<int>(done) : errnoResult();
        done += static_cast<size_t>(put);
      }
      return static_cast<int>(done);
    });
  }

  static int statfs(const char*, struct statvfs* info) {
    return ::fstatvfs(self().backingDir, info) == 0 ? 0 : errnoResult();
  }

  static int flush(const char*, fuse_file_info* fi) {
    // Closing a duplicate releases the POSIX locks an application took, as its own close would.
    const int copy = ::dup(openFileOf(fi)->backing);
    if (copy < 0) return errnoResult();
    return ::close(copy) == 0 ? 0 : errnoResult();
  }

  static int release(const char*, fuse_file_info* fi) {
    OpenFile* file = openFileOf(fi);
    {
      Impl& mount = self();
      std::lock_guard lock(mount.handlesMutex);
      mount.openFiles.erase(file);
    }
    delete file;
    return 0;
  }

  static int fsync(const char*, int dataOnly, fuse_file_info* fi) {
    const int fd = openFileOf(fi)->backing;
    return (dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errnoResult();
  }

  static int setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    if (isPlaceholderAttribute(name)) return -EPERM;
    return ::lsetxattr(self().fullPath(path).c_str(), name, value, size, flags) == 0 ? 0 : errnoResult();
  }

  static int getxattr(const char* path, const char* name, char* value, size_t size) {
    if (isPlaceholderAttribute(name)) return -ENODATA;
    const ssize_t length = ::lgetxattr(self().fullPath(path).c_str(), name, value, size);
    return length < 0 ? errnoResult() : static_cast<int>(length);
  }

  static int listxattr(const char* path, char* list, size_t size) {
    return guarded([&] {
      const std::string full = self().fullPath(path);
      std::vector<char> names;
      for (;;) {
        const ssize_t length = ::llistxattr(full.c_str(), nullptr, 0);
        if (length < 0) return errnoResult();
        names.resize(static_cast<size_t>(length));
        const ssize_t got = ::llistxattr(full.c_str(), names.data(), names.size());
        if (got >= 0) {
          names.resize(static_cast<size_t>(got));
          break;
        }
        if (errno != ERANGE) return errnoResult();
      }
      std::vector<char> shown;
      for (size_t at = 0; at < names.size();) {
        const size_t length = std::strlen(names.data() + at);
        if (!isPlaceholderAttribute(names.data() + at))
          shown.insert(shown.end(), names.data() + at, names.data() + at + length + 1);
        at += length + 1;
      }
      if (size == 0) return static_cast<int>(shown.size());
      if (shown.size() > size) return -ERANGE;
      std::memcpy(list, shown.data(), shown.size());
      return static_cast<int>(shown.size());
    });
  }

  static int removexattr(const char* path, const char* name) {
    if (isPlaceholderAttribute(name)) return -EPERM;
    return ::lremovexattr(self().fullPath(path).c_str(), name) == 0 ? 0 : errnoResult();
  }

  static int opendir(const char* path, fuse_file_info* fi) {
    const int fd = ::openat(self().backingDir, relativeOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoResult();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return -error;
    }
    Impl& mount = self();
    std::lock_guard lock(mount.handlesMutex);
    mount.openDirs.insert(dir);
    fi->fh = reinterpret_cast<std::uint64_t>(dir);
    return 0;
  }

  // Every entry in one call (offset 0): libfuse keeps them and pages them to the kernel. With
  // readdirplus each entry carries its attributes, so `ls -l` makes no lookup per item.
  static int readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
                     fuse_readdir_flags flags) {
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    ::rewinddir(dir);
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) return errnoResult();
        break;
      }
      struct stat info {};
      fuse_fill_dir_flags fillFlags = static_cast<fuse_fill_dir_flags>(0);
      if (plus && ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        fillFlags = FUSE_FILL_DIR_PLUS;
      } else {
        info.st_ino = entry->d_ino;
        info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
      }
      if (fill(buffer, entry->d_name, &info, 0, fillFlags) != 0) break;
    }
    return 0;
  }

  static int releasedir(const char*, fuse_file_info* fi) {
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    {
      Impl& mount = self();
      std::lock_guard lock(mount.handlesMutex);
      mount.openDirs.erase(dir);
    }
    ::closedir(dir);
    return 0;
  }

  static fuse_operations operations() {
    fuse_operations ops{};
    ops.init = &Impl::init;
    ops.getattr = &Impl::getattr;
    ops.readlink = &Impl::readlink;
    ops.mknod = &Impl::mknod;
    ops.mkdir = &Impl::mkdir;
    ops.unlink = &Impl::unlink;
    ops.rmdir = &Impl::rmdir;
    ops.symlink = &Impl::symlink;
    ops.rename = &Impl::rename;
    ops.chmod = &Impl::chmod;
    ops.chown = &Impl::chown;
    ops.truncate = &Impl::truncate;
    ops.open = &Impl::open;
    ops.read = &Impl::read;
    ops.write = &Impl::write;
    ops.statfs = &Impl::statfs;
    ops.flush = &Impl::flush;
    ops.release = &Impl::release;
    ops.fsync = &Impl::fsync;
    ops.setxattr = &Impl::setxattr;
    ops.getxattr = &Impl::getxattr;
    ops.listxattr = &Impl::listxattr;
    ops.removexattr = &Impl::removexattr;
    ops.opendir = &Impl::opendir;
    ops.readdir = &Impl::readdir;
    ops.releasedir = &Impl::releasedir;
    ops.create = &Impl::create;
    ops.utimens = &Impl::utimens;
    return ops;
  }

  bool hasOpenFile(ino_t inode) const {
    std::lock_guard lock(handlesMutex);
    for (const OpenFile* file : openFiles)
      if (file->inode == inode) return true;
    return false;
  }

  [[noreturn]] void fail(const std::string& reason) {
    if (fuse != nullptr) {
      fuse_destroy(fuse);
      fuse = nullptr;
    }
    if (backingDir >= 0) {
      ::close(backingDir);
      backingDir = -1;
    }
    throw MountFailed(mountPoint, backingFolder, reason);
  }

  void start() {
    if (fuse != nullptr) return;
    backingDir = ::open(backingFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backingDir < 0) fail("the backing folder: " + fs::os_error_text(errno));
    try {
      if (isStaleMount(mountPoint)) unmountStale(mountPoint);
      std::filesystem::create_directories(mountPoint);
    } catch (const std::exception& error) {
      fail(error.what());
    }

    static std::once_flag logOnce;
    std::call_once(logOnce, [] { fuse_set_log_func(&keepLogLine); });
    {
      std::lock_guard lock(logMutex);
      lastLogLine.clear();
    }
    const auto lastLine = [] {
      std::lock_guard lock(logMutex);
      return lastLogLine;
    };

    std::vector<std::string> words = {"tessary-drive", "-o",
                                      "fsname=tessary-drive,subtype=tessary-drive,default_permissions"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const fuse_operations ops = operations();
    fuse = fuse_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (fuse == nullptr) fail(lastLine().empty() ? "libfuse refused the options" : lastLine());
    if (fuse_mount(fuse, mountPoint.c_str()) != 0) fail(lastLine().empty() ? "the mount failed" : lastLine());

    loop = std::thread([this] {
      // Signals are the program's to handle, on its own threads; the loop's threads inherit this.
      sigset_t all;
      sigfillset(&all);
      for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, synchronous);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      fuse_loop_config* config = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(config, kMaxThreads);
      fuse_loop_cfg_set_clone_fd(config, 0);
      fuse_loop_mt(fuse, config);
      fuse_loop_cfg_destroy(config);
    });
  }

  void stop() {
    if (fuse == nullptr) return;
    bool unmounted = false;
    const auto giveUp = Clock::now() + kBusyWait;
    for (;;) {
      try {
        unmounted = unmountNow(mountPoint);
      } catch (const fs::OsError&) {
        unmounted = false;
      }
      if (unmounted || Clock::now() >= giveUp) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::thread waker;
    std::atomic<bool> ended{false};
    if (!unmounted) {
      // Detached, the mount still serves its open files and its threads wait for the next call.
      // Calls through a descriptor of its root, taken before, wake them to see the exit: a
      // lookup of a missing name reaches the loop each time (no negative entries are kept). The
      // last call may find no thread left to answer it; closing the connection below ends it.
      const int root = ::open(mountPoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      try {
        unmountLazily(mountPoint);
      } catch (const fs::OsError&) {
      }
      fuse_exit(fuse);
      if (root >= 0) {
        waker = std::thread([root, &ended] {
          while (!ended) {
            struct stat ignored {};
            ::fstatat(root, ".tessary-drive-stop", &ignored, AT_SYMLINK_NOFOLLOW);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          ::close(root);
        });
      }
    }
    if (loop.joinable()) loop.join();
    ended = true;
    // Closes the connection: what a detached mount still had open now fails.
    fuse_destroy(fuse);
    fuse = nullptr;
    if (waker.joinable()) waker.join();
    std::lock_guard lock(handlesMutex);
    for (OpenFile* file : openFiles) delete file;
    for (DIR* dir : openDirs) ::closedir(dir);
    openFiles.clear();
    openDirs.clear();
    ::close(backingDir);
    backingDir = -1;
  }
};

FuseMount::FuseMount(std::string backingFolder, std::string mountPoint, ContentCache& cache,
                     FuseMountCallbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(backingFolder), std::move(mountPoint), cache, std::move(callbacks))) {}

FuseMount::~FuseMount() {
  try {
    stop();
  } catch (...) {
  }
}

void FuseMount::start() { impl_->start(); }
void FuseMount::stop() { impl_->stop(); }
bool FuseMount::mounted() const { return impl_->fuse != nullptr; }
bool FuseMount::hasOpenFile(ino_t inode) const { return impl_->hasOpenFile(inode); }
const std::string& FuseMount::backingFolder() const { return impl_->backingFolder; }
const std::string& FuseMount::mountPoint() const { return impl_->mountPoint; }

}  // namespace tessary::sync
