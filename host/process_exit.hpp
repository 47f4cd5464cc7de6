#pragma once

namespace tessary::host {

// Ends the process with `status` at once: the log is flushed, nothing else runs (no
// destructors, no waiting for uploads or passes: the store files are already on disk, and the
// push connection's thread would otherwise keep the exit waiting).
[[noreturn]] void exit_now(int status);

}  // namespace tessary::host
