/*
 * Keeps the boxes and their operations in one shared block behind a mutex. A change of a box is
 * made under the lock; once that is released, the store is handed a producer and the listener is
 * called. The producer makes the text later, from the boxes as they then stand. Changes of
 * operations alone are announced but not stored, and the process counters do neither. Callbacks of
 * the update and read accessors run with the mutex held, so they must not call anything that locks
 * it again.
 */
#include "core/sync/state/sync_state.hpp"

#include <atomic>
#include <mutex>

#include "core/platform/freed_memory.hpp"
#include "core/platform/logger.hpp"
#include "core/sync/state/boxes_reader.hpp"
#include "core/sync/state/sync_store.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/json_text.hpp"

namespace tessary::sync {

StateError missingBoxState(const std::string& externalId) {
  return StateError("Failed to retrieve boxes state for box " + externalId,
                    {{"stateKey", "boxes"}, {"externalId", externalId}});
}

namespace {
constexpr const char* kBoxesKey = "boxes";
}

// Shared with the store's producer, which may run after the SyncState is gone.
struct SyncState::Shared {
  // Guards the boxes, the operations and the listener, and is not recursive. The paused flag is
  // atomic instead, so that it can be read by code that already holds this lock.
  mutable std::mutex mutex;
  Boxes boxes;
  Operations operations;
  std::function<void()> listener;
  std::atomic<bool> paused{false};

  // A copy is taken under the lock and serialised outside it: a large state takes far longer
  // to write as text than to copy, and every accessor of the engine waits on this lock.
  void writeBoxes(std::string& out, const TextDrain& drain) const {
    Boxes snapshot;
    {
      std::lock_guard lock(mutex);
      snapshot = boxes;
    }
    out += '{';
    // The comma goes in front of each box but the first: two boxes give {"a":...,"b":...} and an
    // empty map gives {}.
    bool first = true;
    for (const auto& [externalId, box] : snapshot) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, externalId);
      out += ':';
      appendJson(out, box, drain ? &drain : nullptr);
    }
    out += '}';
  }
};

// The store is held as a plain pointer and flushed by the destructor, so it has to outlive this
// object.
SyncState::SyncState(SyncStore* store) : shared_(std::make_shared<Shared>()), store_(store) {}

SyncState::~SyncState() {
  try {
    flush();
  } catch (const std::exception&) {
    // The store logged it; a destructor has no one to tell.
  }
}

void SyncState::persist() {
  if (!store_) return;
  // Called with the lock released, as the producer takes the same mutex when it copies the boxes.
  store_->setSyncStoreByKey(kBoxesKey, producer());
}

std::function<void(std::string&, const TextDrain&)> SyncState::producer() const {
  // The text is made when the file is written, from the state as it then stands.
  return [shared = shared_](std::string& out, const TextDrain& drain) { shared->writeBoxes(out, drain); };
}

void SyncState::notify() const {
  std::function<void()> listener;
  {
    std::lock_guard lock(shared_->mutex);
    // Copied out so that the call happens without the lock, and the listener may read the state.
    // One replaced at this moment can still be called once more.
    listener = shared_->listener;
  }
  if (listener) listener();
}

void SyncState::setChangeListener(std::function<void()> listener) {
  std::lock_guard lock(shared_->mutex);
  shared_->listener = std::move(listener);
}

void SyncState::setPaused(bool paused) {
  // exchange returns the former value, so setting true twice announces one change, even when two
  // threads do it at once.
  if (shared_->paused.exchange(paused) != paused) notify();
}

bool SyncState::paused() const { return shared_->paused.load(); }

void SyncState::setBoxes(Boxes boxes, const std::function<void(const Boxes&)>& callback) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->boxes = std::move(boxes);
  }
  persist();
  notify();
  // The callback gets a fresh copy taken after the write, which can already hold a later change by
  // another thread.
  if (callback) callback(getBoxes());
}

Boxes SyncState::getBoxes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->boxes;
}

void SyncState::setBox(const std::string& externalId, BoxState box,
                       const std::function<void(const BoxState&)>& callback) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->boxes.set(externalId, std::move(box));
  }
  persist();
  notify();
  if (callback) {
    if (auto written = getBox(externalId)) callback(*written);
  }
}

std::optional<std::string> SyncState::boxName(const std::string& externalId) const {
  std::optional<std::string> name;
  readBox(externalId, [&](const BoxState& box) { name = box.name; });
  return name;
}

std::optional<BoxState> SyncState::getBox(const std::string& externalId) const {
  std::lock_guard lock(shared_->mutex);
  if (const auto* box = shared_->boxes.find(externalId)) return *box;
  return std::nullopt;
}

bool SyncState::hasBox(const std::string& externalId) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->boxes.find(externalId) != nullptr;
}

bool SyncState::removeBox(const std::string& externalId) {
  bool removed = false;
  {
    std::lock_guard lock(shared_->mutex);
    removed = shared_->boxes.erase(externalId);
    // Erased under the same lock as the box, so no reader finds operations of a box that has just
    // gone.
    shared_->operations.erase(externalId);
  }
  if (!removed) return false;
  persist();
  notify();
  return true;
}

std::size_t SyncState::errorCount() const {
  std::lock_guard lock(shared_->mutex);
  std::size_t count = 0;
  for (const auto& [externalId, operations] : shared_->operations) count += operations.errorCount();
  return count;
}

Operations SyncState::getOperations() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->operations;
}

void SyncState::setBoxOperations(const std::string& externalId, BoxOperations operations,
                                 const std::function<void(const BoxOperations&)>& callback) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->operations.set(externalId, std::move(operations));
  }
  notify();
  if (callback) {
    if (auto written = getBoxOperations(externalId)) callback(*written);
  }
}

std::optional<BoxOperations> SyncState::getBoxOperations(const std::string& externalId) const {
  std::lock_guard lock(shared_->mutex);
  if (const auto* operations = shared_->operations.find(externalId)) return *operations;
  return std::nullopt;
}

void SyncState::resetBoxOperations(const std::string& externalId) {
  setBoxOperations(externalId, BoxOperations{});
}

void SyncState::incrementProcessCounterForBox(const std::string& externalId) {
  std::lock_guard lock(shared_->mutex);
  // The clamp comes before the addition: a stored -2 counts as 0 and becomes 1.
  if (auto* box = shared_->boxes.find(externalId)) box->processCounter = std::max<std::int64_t>(0, box->processCounter) + 1;
}

void SyncState::decrementProcessCounterForBox(const std::string& externalId) {
  std::lock_guard lock(shared_->mutex);
  if (auto* box = shared_->boxes.find(externalId))
    box->processCounter = box->processCounter > 0 ? box->processCounter - 1 : 0;
}

void SyncState::unsyncBoxes() {
  platform::Logger(platform::LogKind::info, "unsyncBoxes")();
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& [externalId, box] : shared_->boxes) {
      // Reads the status before the next line overwrites it; afterwards a box with a running pass
      // could not be told from an idle one.
      if (box.status == SyncStatus::IN_PROGRESS) box.mode = SyncMode::CANCELLATION_REQUESTED;
      box.status = SyncStatus::UNSYNCED;
    }
  }
  persist();
  notify();
}

bool SyncState::updateBox(const std::string& externalId, const std::function<void(BoxState&)>& change) {
  {
    std::lock_guard lock(shared_->mutex);
    auto* box = shared_->boxes.find(externalId);
    if (!box) return false;
    // Whatever the callback does, even nothing, a store write and a notification follow; callers
    // that often have nothing to change read first. If it throws, both are skipped and what it
    // changed so far stays in memory.
    change(*box);
  }
  persist();
  notify();
  return true;
}

bool SyncState::updateBoxAndOperations(const std::string& externalId,
                                       const std::function<void(BoxState&, BoxOperations&)>& change) {
  {
    std::lock_guard lock(shared_->mutex);
    auto* box = shared_->boxes.find(externalId);
    if (!box) return false;
    auto* operations = shared_->operations.find(externalId);
    // The first use creates an empty entry, so the callback always has operations to work on. The
    // insertion goes into the other map and leaves the box pointer valid.
    if (!operations) operations = &shared_->operations.set(externalId, BoxOperations{});
    change(*box, *operations);
  }
  persist();
  notify();
  return true;
}

bool SyncState::readBox(const std::string& externalId,
                        const std::function<void(const BoxState&)>& read) const {
  std::lock_guard lock(shared_->mutex);
  const auto* box = shared_->boxes.find(externalId);
  // The callback has not run in this case, so values it was meant to fill keep what the caller
  // gave them.
  if (!box) return false;
  read(*box);
  return true;
}

void SyncState::forEachBox(const std::function<void(const std::string&, const BoxState&)>& read) const {
  std::lock_guard lock(shared_->mutex);
  for (const auto& [externalId, box] : shared_->boxes) read(externalId, box);
}

bool SyncState::loadBoxesFromStore() {
  if (!store_) return false;
  BoxesReader reader;
  SyncStore::Read read = SyncStore::Read::absent;
  try {
    read = store_->readSyncStoreByKey(kBoxesKey, [&reader](JsonReader& in) { reader.read(in); });
  } catch (const Failure&) {
    return false;  // no file yet
  } catch (const std::exception& error) {
    // The boxes are taken from the reader only further down, so a read that breaks off halfway
    // puts none of them into the state.
    store_->setAside(std::string("boxes unreadable: ") + error.what());
    return true;
  }
  // The file was read but gave no boxes member: the state stays as it is, and the answer is still
  // true.
  if (read != SyncStore::Read::found) return true;
  std::optional<Boxes> boxes = reader.take();
  if (!boxes) {
    // null: nothing stored, as before the first box; the copy keeps it so.
    store_->keepSyncStoreByKey(kBoxesKey, [](std::string& out, const TextDrain&) { out += "null"; });
    return true;
  }
  {
    std::lock_guard lock(shared_->mutex);
    // Replaces the whole map, so a box set before this call would be lost; the load belongs ahead
    // of the first change.
    shared_->boxes = std::move(*boxes);
  }
  // The file holds these boxes already: nothing to write until one changes.
  store_->keepSyncStoreByKey(kBoxesKey, producer());
  notify();
  // What was read and freed on the way (one item at a time) goes back to the system rather
  // than stay with the process.
  platform::releaseFreedMemory();
  return true;
}

void SyncState::flush() {
  if (store_) store_->flush();
}

}  // namespace tessary::sync
