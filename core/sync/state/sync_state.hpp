#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/sync/state/box_state.hpp"
#include "core/sync/model/ordered_map.hpp"

namespace tessary::sync {

class SyncStore;

// The failure of a step that needs a box the state does not hold.
StateError missingBoxState(const std::string& externalId);

// Boxes by the sphere's external id, in the order they were first stored.
using Boxes = OrderedMap<std::string, BoxState>;
using Operations = OrderedMap<std::string, BoxOperations>;

// The engine's whole state, behind one mutex. Every engine step goes through these accessors:
// reads hand out copies that behave as deep ones (a box's tree is shared and copied on change,
// see SharedTree), writes replace a whole value, and no accessor interleaves with another. Box writes are persisted through the store (coalesced); operations and the process
// counters stay in memory.
class SyncState {
 public:
  // Without a store nothing is persisted (tests, tools).
  explicit SyncState(SyncStore* store = nullptr);
  ~SyncState();
  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;

  void setBoxes(Boxes boxes, const std::function<void(const Boxes&)>& callback = {});
  Boxes getBoxes() const;
  void setBox(const std::string& externalId, BoxState box,
              const std::function<void(const BoxState&)>& callback = {});
  std::optional<BoxState> getBox(const std::string& externalId) const;
  // Whether the box has a state, without copying it.
  bool hasBox(const std::string& externalId) const;
  // The box's name without copying its tree; nothing when the box has no state.
  std::optional<std::string> boxName(const std::string& externalId) const;
  // Removes one box and its operations; false when it had no state. Other boxes are untouched
  // (unlike setBoxes with a map read earlier, which would undo their changes since).
  bool removeBox(const std::string& externalId);

  Operations getOperations() const;
  void setBoxOperations(const std::string& externalId, BoxOperations operations,
                        const std::function<void(const BoxOperations&)>& callback = {});
  std::optional<BoxOperations> getBoxOperations(const std::string& externalId) const;
  void resetBoxOperations(const std::string& externalId);
  // Refused, conflicting and failed changes of every box, without copying them.
  std::size_t errorCount() const;

  void incrementProcessCounterForBox(const std::string& externalId);
  // Never below 0.
  void decrementProcessCounterForBox(const std::string& externalId);

  // Turns every box off: an IN_PROGRESS box is asked to cancel its pass; all end UNSYNCED.
  void unsyncBoxes();

  // Read-modify-write of one box as one step (no other accessor in between), persisted like
  // setBox; how the internal-tree operations change a tree in place. false when the box has no
  // state. `change` runs under the state's lock: it must not call back into the state.
  bool updateBox(const std::string& externalId, const std::function<void(BoxState&)>& change);
  // The same step over the box and its operations together (a pass's last write must not be
  // split from the check that the user did not switch the box off meanwhile).
  bool updateBoxAndOperations(const std::string& externalId,
                              const std::function<void(BoxState&, BoxOperations&)>& change);
  // Reads one box, or every box in order, without copying; same lock rule.
  bool readBox(const std::string& externalId,
               const std::function<void(const BoxState&)>& read) const;
  void forEachBox(const std::function<void(const std::string&, const BoxState&)>& read) const;

  // The start-up read: the "boxes" member of the store file becomes the boxes map. false when
  // the file could not be read (first start: nothing to do). A member that is not a valid
  // boxes map sets the file aside and leaves the state empty.
  bool loadBoxesFromStore();
  // Writes pending box changes now (end of a pass, exit); throws when they could not be
  // written (they stay pending, and the store keeps trying).
  void flush();

  // Called after every change of boxes or operations (outside the lock), e.g. to tell the UI.
  void setChangeListener(std::function<void()> listener);

  // The user's pause of all synchronisation: passes stop at their next check and none starts
  // until it is lifted. Readable under any lock (it takes none); a change is announced like a
  // box change. Only the control sets it.
  void setPaused(bool paused);
  bool paused() const;

 private:
  struct Shared;
  void persist();
  // Writes the boxes as they stand when the store saves.
  std::function<void(std::string&, const TextDrain&)> producer() const;
  void notify() const;

  std::shared_ptr<Shared> shared_;
  SyncStore* store_;
};

}  // namespace tessary::sync
