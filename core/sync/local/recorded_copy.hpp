#pragma once
#include <string>

#include "core/failure.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// How the local item compares with what the internal tree recorded of it.
enum class RecordedCopy {
  asRecorded,  // the copy the record describes: safe to change or remove for the platform
  changed,     // the user changed it (content, kind, or an unrecorded item inside a folder)
  missing,     // nothing at the recorded place (deleted, renamed or moved by the user)
};

// The one check every push handler, error choice and remote-side task makes before it changes a
// local item: it changes the item only when the answer is asRecorded, and otherwise leaves the
// item to a pass of the box, whose detection and resolution decide as for any pair of changes.
//
// `recorded` is the item as the internal tree holds it (relativePath, localSize,
// localModifiedAtNs, localId), and for a folder its recorded contents in `children` (nested form,
// as ResourceTree::toPartialArray gives). A file is as recorded when a regular file is at its
// path with the recorded size and modification time (without a recorded time, the recorded
// inode). A folder is as recorded when it is a folder and every entry below it is a recorded
// item that is itself as recorded; ignored names (system, office and lock files, the engine's
// download files) do not count, nor does a recorded item the user removed (nothing of theirs
// would be lost). Links are never followed: a link where an item was recorded is a change.
// Fails only on a name that cannot be a path (FileSystemError, as safeEntryPath).
RecordedCopy compareWithRecord(const BoxFolders& folders, const ResourceNode& recorded);

inline bool isAsRecorded(const BoxFolders& folders, const ResourceNode& recorded) {
  return compareWithRecord(folders, recorded) == RecordedCopy::asRecorded;
}

// The item alone, for a step that carries a folder's contents along (a rename or a move): a file
// as above, a folder when a folder is at its place, whatever it holds. `path` is the item's
// absolute path.
RecordedCopy compareItemWithRecord(const std::string& path, const ResourceNode& recorded);

// Met by a step done for the platform that found the local item no longer as recorded. Not a
// failure of the step: the item is left as the user has it, and the next pass of the box sees
// the user's change next to the platform's. A FileSystemError for callers that only know those.
class LocalCopyChanged : public FileSystemError {
 public:
  using FileSystemError::FileSystemError;
};
// callee: the step that met the change ("renameEntry", "replaceEntryContent", ...).
LocalCopyChanged localCopyChanged(const ResourceNode& recorded, const std::string& callee);

}  // namespace tessary::sync
