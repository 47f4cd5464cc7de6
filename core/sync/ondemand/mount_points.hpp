#pragma once
#include <string>

namespace tessary::sync {

// A mount point whose file system's program is gone (killed while it served the mount): every
// call on it fails with ENOTCONN until it is unmounted.
bool isStaleMount(const std::string& path);

// Unmounts `path` at once; false when it is busy (files or folders open in it). Throws
// fs::OsError when the unmount fails otherwise. A path that is no longer a mount point counts as
// unmounted.
bool unmountNow(const std::string& path);

// Detaches the mount at `path` even while busy: it is gone from the path now, and its file
// system goes once its last open file closes. Throws fs::OsError when that fails.
void unmountLazily(const std::string& path);

// What start-up does with a stale mount before mounting again: unmounted lazily (it has nothing
// to serve).
void unmountStale(const std::string& path);

}  // namespace tessary::sync
