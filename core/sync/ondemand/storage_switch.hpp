#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/model/resource_tree.hpp"
#include "core/sync/ondemand/placeholder.hpp"

namespace tessary::sync {

// A box's storage cannot be switched as asked; nothing of the box was moved. data: {externalId, ...}.
TESSARY_DEFINE_FAILURE(BoxStorageError);

// The disk side of switching a box's storage and of freeing space; the caller holds the box's
// lane and keeps the box's state and mount in step.

// Full -> on demand: the box folder becomes the backing folder with one rename of the folder
// (every item keeps its inode, so its record stays) and an empty mount point takes its place.
// A box without a folder gets an empty backing folder. Refused (BoxStorageError) when the box
// folder and the cache are on different file systems, or when the backing folder holds items.
void moveIntoCache(const BoxFolders& folders, const std::string& externalId);

// On demand -> full, once unmounted and every placeholder filled: the backing folder becomes the
// box folder again with one rename. Refused when the box folder holds items.
void moveOutOfCache(const BoxFolders& folders, const std::string& externalId);

// The placeholders below `folder` (links never followed).
struct FoundPlaceholder {
  std::string path;
  PlaceholderMark mark;
};
std::vector<FoundPlaceholder> findPlaceholders(const std::string& folder);

// Fetches `url` into `destination` (created or replaced); the download client with the user's
// token, given by the caller.
using FetchPlaceholder = std::function<void(const PlaceholderMark& mark, const std::string& destination)>;
// Fills the placeholder in place with its content, fetched into `temporary` (removed after).
// Throws what the fetch or the file system throws; the placeholder then stays one.
void fillWithContent(const FoundPlaceholder& placeholder, const std::string& temporary, const FetchPlaceholder& fetch);

// Empties into placeholders, in place, the files of an on-demand box that are still the copy the
// internal tree records and whose content the platform has (a file with unsent changes, or
// with a size the platform does not give, stays), except those `isOpen` says an application has
// open (it would read holes). Gives the bytes of disk given back.
std::int64_t emptyRecordedFiles(const BoxFolders& folders, const std::string& externalId, const ResourceTree& internal,
                                const std::function<bool(std::int64_t inode)>& isOpen);

}  // namespace tessary::sync
