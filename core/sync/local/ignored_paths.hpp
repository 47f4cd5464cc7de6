#pragma once
#include <string>
#include <string_view>

namespace tessary::sync {

// Paths that are never synchronised and never start work; a folder so named is skipped with
// everything in it. Only the item's own name (the path's last component) is looked at.

// The name ends with ".DS_Store".
bool isSystemFile(std::string_view path) noexcept;
// Office owner files (a name starting with "~$" and ending with xls, xlsx, doc, docx, ppt or
// pptx) and lock files (a name starting with ".~lock." and ending with "#").
bool isTemporaryFile(std::string_view path) noexcept;
bool isIgnoredPath(std::string_view path) noexcept;

// A fresh name for content being downloaded into a folder: a lock-file name, so the local tree
// and the watcher ignore it until it is renamed into place.
std::string downloadTemporaryName();
// Whether a file name is one downloadTemporaryName gives.
bool isDownloadTemporaryName(std::string_view fileName) noexcept;

}  // namespace tessary::sync
