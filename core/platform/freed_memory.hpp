#pragma once

namespace tessary::platform {

// Hands the heap's free pages back to the system. A pass over a large box allocates its trees
// and listings and frees them at its end; the allocator keeps the freed pages for reuse, so a
// program that then sits idle in the tray would go on holding the size of its largest pass.
void releaseFreedMemory() noexcept;

}  // namespace tessary::platform
