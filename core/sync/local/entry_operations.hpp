#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/sync/local/box_folders.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// Fetches the content at `url` into `destination` (created or replaced). Throws on failure;
// platform::EmptyContentError means the platform's file is empty. The caller supplies it
// (the download client with the user's token), so this side does not depend on the network.
using DownloadContent = std::function<void(const std::string& url, const std::filesystem::path& destination)>;

// The file operations that tasks and push handlers apply to a box folder. Every path comes
// from platform names checked first (safe_path.hpp); nothing is written outside the box folder.

// Creates the node's local item at its relativePath: a folder (its parent must exist), or a
// file whose content is downloaded to a temporary name in the same folder and then renamed
// into place, never over an existing item. A node without url, or empty content, gives an
// empty file. In an on-demand box a file with content is made a placeholder of it instead
// (placeholder.hpp), with no request. A failed download raises its failure and leaves nothing
// behind. File-system
// failures are FileSystemErrors classified by their "os error N". Gives the node with localId,
// localSize and localModifiedAtNs of the new item.
ResourceNode createEntry(const BoxFolders& folders, const ResourceNode& node, const DownloadContent& download);

// Removes the node's local item (a folder with its contents). Gives the node.
ResourceNode removeEntry(const BoxFolders& folders, const ResourceNode& node);

// Renames the old node's item in place to the last component of the new node's relativePath
// (never moves it, never replaces an existing item). Both must have the same id. When the old
// node records a local copy, the item must still be that copy (compareItemWithRecord), else
// LocalCopyChanged and nothing is renamed. Gives the new node with its new relativePath and the
// disk's localId; localSize and localModifiedAtNs stay the old node's (the disk's when it
// records none), so an edit not yet sent is still seen as one.
ResourceNode renameEntry(const BoxFolders& folders, const ResourceNode& oldNode, const ResourceNode& newNode);

// Moves the old node's item to the new node's relativePath (another folder, possibly another
// name) with one rename, never replacing an existing item; the item keeps its local identity.
// Both must have the same id. Checked and recorded as renameEntry.
ResourceNode moveEntry(const BoxFolders& folders, const ResourceNode& oldNode, const ResourceNode& newNode);

// Replaces the content of the old node's file (at its relativePath) with the new node's: the
// content is downloaded (a placeholder made, in an on-demand box) to a temporary name in the
// same folder, then renamed over the file only
// if it still has the size and modification time recorded in the old node. A file the user
// changed meanwhile is left as it is (LocalCopyChanged, callee "replaceEntryContent"); a failed
// download raises its failure. The temporary file never stays behind. Gives the new node at the
// old node's relativePath with the new localId, localSize and localModifiedAtNs.
ResourceNode replaceEntryContent(const BoxFolders& folders, const ResourceNode& oldNode, const ResourceNode& newNode,
                                 const DownloadContent& download);

}  // namespace tessary::sync
