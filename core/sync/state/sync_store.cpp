#include "core/sync/state/sync_store.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <ctime>
#include <fstream>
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
#include "core/sync/model/json_builder.hpp"
#include "core/sync/model/json_text.hpp"

namespace tessary::sync {

namespace {

using Clock = std::chrono::steady_clock;
using Value = std::variant<nlohmann::json, SyncStore::Producer>;

constexpr std::string_view kLogTarget = "app::sync::state::sync_store";

void log(platform::log::Level level, const std::string& message) {
  platform::log::write(level, kLogTarget, message);
}

// Splits the store file's parse events: the member `key`'s go to its reader, every other
// member is built as JSON for the copy.
class DocumentReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  DocumentReader(const std::string& key, nlohmann::json_sax<nlohmann::json>& reader,
                 std::vector<std::pair<std::string, Value>>& copy)
      : key_(key), reader_(reader), copy_(copy) {}

  bool found() const noexcept { return found_; }

  bool null() override { return scalar([](auto& to) { return to.null(); }); }
  bool boolean(bool v) override { return scalar([&](auto& to) { return to.boolean(v); }); }
  bool number_integer(number_integer_t v) override {
    return scalar([&](auto& to) { return to.number_integer(v); });
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar([&](auto& to) { return to.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& text) override {
    return scalar([&](auto& to) { return to.number_float(v, text); });
  }
  bool string(string_t& v) override { return scalar([&](auto& to) { return to.string(v); }); }
  bool binary(binary_t& v) override { return scalar([&](auto& to) { return to.binary(v); }); }

  bool start_object(std::size_t n) override {
    if (!inDocument_ && !forwarding_ && !value_) {
      inDocument_ = true;
      return true;
    }
    return open([&](auto& to) { return to.start_object(n); });
  }
  bool key(string_t& name) override {
    if (forwarding_) return reader_.key(name);
    if (value_) return value_->key(name);
    member_ = name;
    if (member_ == key_) {
      forwarding_ = true;
      found_ = true;
      depth_ = 0;
    } else {
      value_.emplace();
    }
    return true;
  }
  bool end_object() override {
    if (!forwarding_ && !value_) return true;  // the document's end
    return close([](auto& to) { return to.end_object(); });
  }
  bool start_array(std::size_t n) override {
    if (!inDocument_ && !forwarding_ && !value_) return false;  // not an object
    return open([&](auto& to) { return to.start_array(n); });
  }
  bool end_array() override { return close([](auto& to) { return to.end_array(); }); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  template <typename Event>
  bool scalar(Event&& event) {
    if (forwarding_) {
      const bool more = event(reader_);
      if (depth_ == 0) forwarding_ = false;
      return more;
    }
    if (!value_) return false;  // a document that is not an object
    event(*value_);
    if (value_->complete()) keep();
    return true;
  }
  template <typename Event>
  bool open(Event&& event) {
    if (forwarding_) {
      ++depth_;
      return event(reader_);
    }
    if (!value_) return false;
    return event(*value_);
  }
  template <typename Event>
  bool close(Event&& event) {
    if (forwarding_) {
      const bool more = event(reader_);
      if (--depth_ == 0) forwarding_ = false;
      return more;
    }
    event(*value_);
    if (value_->complete()) keep();
    return true;
  }
  void keep() {
    nlohmann::json value = value_->take();
    value_.reset();
    for (auto& [name, kept] : copy_) {
      if (name == member_) {  // a name seen twice keeps its last value
        kept = std::move(value);
        return;
      }
    }
    copy_.emplace_back(member_, std::move(value));
  }

  const std::string& key_;
  nlohmann::json_sax<nlohmann::json>& reader_;
  std::vector<std::pair<std::string, Value>>& copy_;
  std::optional<JsonBuilder> value_;
  std::string member_;
  bool inDocument_ = false;
  bool forwarding_ = false;
  bool found_ = false;
  int depth_ = 0;
};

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

SyncStore::Read SyncStore::readSyncStoreByKey(const std::string& key, nlohmann::json_sax<nlohmann::json>& reader) {
  impl_->flush();
  std::ifstream in;
  std::vector<char> buffer(1 << 20);
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  errno = 0;
  in.open(impl_->file, std::ios::binary);
  if (!in) throw fs::OsError(errno ? errno : EIO, "load", impl_->file.string());
  std::vector<std::pair<std::string, Value>> copy;
  DocumentReader document(key, reader, copy);
  const bool read = nlohmann::json::sax_parse(in, &document);
  if (!read || in.bad()) {
    setAside(in.bad() ? "unreadable" : "not a JSON object");
    return Read::setAside;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->copy = std::move(copy);
  }
  return document.found() ? Read::found : Read::absent;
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
