#pragma once
// Standard headers first: Asio picks its allocation functions from what the standard library
// has declared, and every file must see the same choice.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "core/sync/model/json_reader.hpp"
#include "core/sync/model/json_text.hpp"

namespace tessary::sync {

// The key-value store file ".sync" in the application folder: one JSON object whose members
// are keys. The in-memory copy is the reference; the file follows it. Saves are atomic
// (temporary file beside it, fsync, rename, mode 0600) and coalesced: at most one write per
// interval (longer when writing itself takes long), by a timer on the executor, always ending
// with the copy as it stands after the last change. A failed write keeps the change pending and
// is retried with back-off, logged once per run of failures. The executor's context must
// outlive the store.
class SyncStore {
 public:
  // Appends the compact JSON text of a value; called when the file is written, so a large
  // value is serialised once per write rather than once per change.
  // The drain takes what is made so far on to the file (see TextDrain).
  using Producer = std::function<void(std::string& out, const TextDrain& drain)>;

  SyncStore(std::filesystem::path file, asio::any_io_executor executor,
            std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  // Writes what is pending.
  ~SyncStore();
  SyncStore(const SyncStore&) = delete;
  SyncStore& operator=(const SyncStore&) = delete;

  // The application folder's ".sync".
  static std::filesystem::path defaultFile();

  const std::filesystem::path& file() const noexcept;

  // What readSyncStoreByKey found.
  enum class Read { found, absent, setAside };
  // Reads the key's value from the file as the file is read (a large state is never a JSON
  // document in memory); it reads that one value.
  using ValueReader = std::function<void(JsonReader& in)>;
  // Re-reads the file into the copy (after writing what is pending), the key's value going to
  // `read`. Throws FileSystemError when the file cannot be opened (a first start has none). The
  // copy keeps the other members and not this one, which the caller sets again (with
  // keepSyncStoreByKey when it holds what the file holds). setAside: the file was not a JSON
  // object (or could not be read to its end) and was set aside; the reader may have seen part
  // of the value and what it built is to be dropped. What the reader throws goes through, with
  // nothing set aside.
  Read readSyncStoreByKey(const std::string& key, const ValueReader& read);
  // Sets the key's value in the copy without a save: for a value equal to what the file
  // holds (just read), so a start-up does not write the whole state again.
  void keepSyncStoreByKey(const std::string& key, Producer producer);
  // Replaces the key's value in the copy and schedules a save.
  void setSyncStoreByKey(const std::string& key, nlohmann::json value);
  void setSyncStoreByKey(const std::string& key, Producer producer);
  // Empties the copy and schedules a save: the file then holds {}.
  void clearSyncStore();

  // Writes a pending change now and returns once it is on disk (end of a pass, exit). Throws
  // the write's failure when it could not be written; the change stays pending and the timer
  // keeps trying (with growing delays, up to a minute), so nothing is forgotten.
  void flush();

  // Runs before each write, once its content is made and before it is written (outside the
  // store's locks): what the content records must be durable first. A failure aborts the
  // write, which is then retried like a failed one.
  void setBeforeWrite(std::function<void()> hook);

  // Keeps an unusable file for inspection: renames it to ".sync.corrupt-<UTC time>", logs
  // why, and empties the copy. Gives the new name (empty when there was no file).
  std::filesystem::path setAside(const std::string& reason);

  // Number of writes done (for tests and benchmarks).
  std::size_t writeCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessary::sync
