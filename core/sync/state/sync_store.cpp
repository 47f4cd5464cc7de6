#include "core/sync/state/sync_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "core/failure.hpp"
#include "core/fs/os_error.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/json_reader.hpp"
#include "core/sync/model/json_text.hpp"

namespace tessary::sync {

namespace {

using Clock = std::chrono::steady_clock;
using Value = std::variant<nlohmann::json, SyncStore::Producer>;

constexpr std::string_view kLogTarget = "app::sync::state::sync_store";

void log(platform::log::Level level, const std::string& message) {
  platform::log::write(level, kLogTarget, message);
}

std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

}  // namespace

struct SyncStore::Impl : std::enable_shared_from_this<SyncStore::Impl> {
  Impl(std::filesystem::path f, asio::any_io_executor executor, std::chrono::milliseconds i)
      : file(std::move(f)), interval(i), timer(std::move(executor)) {}

  const std::filesystem::path file;
  const std::chrono::milliseconds interval;

  // Guards the copy and the scheduling flags; never held while a value is produced.
  std::mutex mutex;
  std::vector<std::pair<std::string, Value>> copy;
  bool dirty = false;
  bool armed = false;
  bool closed = false;
  Clock::time_point last_write{};
  Clock::duration last_cost{};
  // Failed writes in a row (0: the last one succeeded), the back-off of the next attempt.
  int failures = 0;
  std::function<void()> before_write;
  // The piece of the file being made (about kTextChunk: the file is written as it is made,
  // never held whole), kept between the writes of a burst. Freed by flush, which ends a burst
  // (end of a pass, exit).
  std::string buffer;
  asio::steady_timer timer;
  std::size_t writes = 0;

  // One write at a time; held from the check of `dirty` to the end of the write, so a flush
  // returns only once everything changed before it is on disk.
  std::mutex write_mutex;

  Value* find(const std::string& key) {
    for (auto& [k, v] : copy)
      if (k == key) return &v;
    return nullptr;
  }

  void set(const std::string& key, Value value) {
    {
      std::lock_guard lock(mutex);
      if (Value* existing = find(key)) *existing = std::move(value);
      else copy.emplace_back(key, std::move(value));
    }
    changed();
  }

  // Marks the copy changed and arms the timer unless a write is already scheduled or running.
  void changed() {
    std::lock_guard lock(mutex);
    dirty = true;
    if (armed || closed) return;
    armLocked();
  }

  void armLocked() {
    armed = true;
    // A large state costs a noticeable time to write (and holds the state's lock while it is
    // serialised): space writes so that writing never takes more than a quarter of the time.
    Clock::duration wait = std::max<Clock::duration>(interval, 3 * last_cost);
    if (failures > 0) {
      // A disk that is full or a folder in the way: try again, less and less often.
      wait = std::min<Clock::duration>(std::max<Clock::duration>(interval, std::chrono::milliseconds(500)) *
                                           (1 << std::min(failures - 1, 7)),
                                       std::chrono::seconds(60));
    }
    const auto due = last_write + wait;
    const auto now = Clock::now();
    timer.expires_after(due > now ? due - now : Clock::duration::zero());
    timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->onTimer();
    });
  }

  void onTimer() {
    std::lock_guard writeLock(write_mutex);
    {
      std::lock_guard lock(mutex);
      if (closed || !dirty) {
        armed = false;
        return;
      }
    }
    try {
      writePending();
    } catch (const std::exception&) {
      // Logged by writePending; the change stays pending and is tried again below.
    }
    std::lock_guard lock(mutex);
    armed = false;
    if (dirty && !closed) armLocked();
  }

  // Caller holds write_mutex. Throws the write's failure, the change staying pending.
  void writePending() {
    const auto started = Clock::now();
    std::vector<std::pair<std::string, Value>> snapshot;
    {
      std::lock_guard lock(mutex);
      if (!dirty) return;
      dirty = false;
      snapshot = copy;
    }
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      hook = before_write;
    }
    try {
      platform::AtomicFileWriter writer(file);
      const TextDrain drain = [&writer](std::string& text) {
        writer.write(text);
        text.clear();
      };
      std::string& content = buffer;
      content.clear();
      content += '{';
      bool first = true;
      for (const auto& [key, value] : snapshot) {
        if (!first) content += ',';
        first = false;
        appendJsonString(content, key);
        content += ':';
        if (const auto* json = std::get_if<nlohmann::json>(&value))
          content += json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        else
          std::get<Producer>(value)(content, drain);
        if (content.size() >= kTextChunk) drain(content);
      }
      content += '}';
      drain(content);
      // The temporary file is not the store until the commit: what it records is made durable
      // first.
      if (hook) hook();
      if (const int error = writer.commit(); error != 0) throw fs::OsError(error, "save", file.string());
    } catch (const std::exception& failure) {
      std::lock_guard lock(mutex);
      // Still to be written: the copy is the reference, and the file must follow it.
      dirty = true;
      last_write = Clock::now();
      last_cost = last_write - started;
      if (failures++ == 0) {
        const auto* known = dynamic_cast<const Failure*>(&failure);
        log(platform::log::Level::error, "Failed to save " + file.string() + ": " +
                                             (known ? known->message() : std::string(failure.what())) +
                                             "; retrying");
      }
      throw;
    }
    std::lock_guard lock(mutex);
    if (failures > 0) log(platform::log::Level::info, "Saved " + file.string() + " again");
    failures = 0;
    last_write = Clock::now();
    last_cost = last_write - started;
    ++writes;
  }

  void flush() {
    std::lock_guard writeLock(write_mutex);
    struct Release {
      std::string& buffer;
      ~Release() { std::string().swap(buffer); }
    } release{buffer};
    writePending();
  }
};

SyncStore::SyncStore(std::filesystem::path file, asio::any_io_executor executor,
                     std::chrono::milliseconds interval)
    : impl_(std::make_shared<Impl>(std::move(file), std::move(executor), interval)) {}

SyncStore::~SyncStore() {
  try {
    impl_->flush();
  } catch (const std::exception&) {
    // Logged when it failed; nothing more can be done at this point.
  }
  std::lock_guard lock(impl_->mutex);
  impl_->closed = true;
  impl_->timer.cancel();
}

std::filesystem::path SyncStore::defaultFile() { return platform::paths::app_folder() / ".sync"; }

const std::filesystem::path& SyncStore::file() const noexcept { return impl_->file; }

SyncStore::Read SyncStore::readSyncStoreByKey(const std::string& key, const ValueReader& read) {
  impl_->flush();
  const int fd = ::open(impl_->file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fs::OsError(errno, "load", impl_->file.string());
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<std::pair<std::string, Value>> copy;
  bool found = false;
  try {
    JsonReader in(fd);
    if (in.peek() != JsonReader::Kind::object) throw JsonSyntaxError("not an object");
    in.beginObject();
    std::string_view name;
    while (in.nextMember(name)) {
      std::string member(name);
      if (member == key) {
        found = true;
        read(in);
        continue;
      }
      nlohmann::json value = in.value();
      auto same = std::find_if(copy.begin(), copy.end(), [&](const auto& kept) { return kept.first == member; });
      if (same != copy.end()) same->second = std::move(value);  // a name seen twice keeps its last value
      else copy.emplace_back(std::move(member), std::move(value));
    }
    in.end();
  } catch (const JsonSyntaxError&) {
    setAside("not a JSON object");
    return Read::setAside;
  } catch (const JsonReadError&) {
    setAside("unreadable");
    return Read::setAside;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->copy = std::move(copy);
  }
  return found ? Read::found : Read::absent;
}

void SyncStore::keepSyncStoreByKey(const std::string& key, Producer producer) {
  std::lock_guard lock(impl_->mutex);
  if (Value* existing = impl_->find(key)) *existing = std::move(producer);
  else impl_->copy.emplace_back(key, std::move(producer));
}

void SyncStore::setSyncStoreByKey(const std::string& key, nlohmann::json value) {
  impl_->set(key, std::move(value));
}

void SyncStore::setSyncStoreByKey(const std::string& key, Producer producer) {
  impl_->set(key, std::move(producer));
}

void SyncStore::clearSyncStore() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->copy.clear();
  }
  impl_->changed();
}

void SyncStore::flush() { impl_->flush(); }

void SyncStore::setBeforeWrite(std::function<void()> hook) {
  std::lock_guard writeLock(impl_->write_mutex);
  std::lock_guard lock(impl_->mutex);
  impl_->before_write = std::move(hook);
}

std::filesystem::path SyncStore::setAside(const std::string& reason) {
  std::lock_guard writeLock(impl_->write_mutex);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->copy.clear();
  }
  std::error_code error;
  if (!std::filesystem::exists(impl_->file, error)) return {};
  auto aside = impl_->file;
  aside += ".corrupt-" + utcStamp();
  for (int n = 1; std::filesystem::exists(aside, error); ++n) {
    aside = impl_->file;
    aside += ".corrupt-" + utcStamp() + "-" + std::to_string(n);
  }
  std::filesystem::rename(impl_->file, aside, error);
  if (error) {
    log(platform::log::Level::warn, "Unusable store file " + impl_->file.string() + " (" + reason +
                                        ") could not be set aside: " + error.message());
    return {};
  }
  log(platform::log::Level::warn, "Unusable store file " + impl_->file.string() + " (" + reason +
                                      "), starting with empty state; kept as " + aside.string());
  return aside;
}

std::size_t SyncStore::writeCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->writes;
}

}  // namespace tessary::sync
