#pragma once
#include <string>

#include "core/failure.hpp"
#include "core/sync/local/local_entry.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// An upload or a byte comparison met a placeholder: its bytes are not on this device, and the
// hole that stands for them must never reach the platform or pass for the platform's bytes.
// data: {path, id}.
TESSARY_DEFINE_FAILURE(PlaceholderContentError);

// Throws PlaceholderContentError when the file at `path` is a placeholder; a mark that cannot
// be read throws its fs::OsError (it is never taken for content either).
void refusePlaceholder(const std::string& path, std::int64_t id);

// How the scan of an on-demand box takes a file; false when the file was removed instead.
// - A placeholder the internal tree does not record (a kill between its rename into place and
//   its record) is removed: it is the platform's file, which the pass makes again, never the
//   user's new file.
// - A placeholder the tree records is taken with its recorded size and time: its content is the
//   platform's whatever they say now (a kill half-way through its change to a new version, a
//   new time set through the mount), never an edit to send. The user's first write makes it an
//   ordinary file, whose changes are read as any file's.
bool admitScannedEntry(LocalEntry& entry, const ResourceTree& internal);

}  // namespace tessary::sync
