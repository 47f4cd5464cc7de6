#include "host/resting_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/platform/freed_memory.hpp"

namespace tessary::host {

void release_resting_pages() noexcept {
  platform::releaseFreedMemory();
#ifdef MADV_PAGEOUT
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char perms[5] = {};
    int path_at = 0;
    if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &path_at) < 3) continue;
    // Files only ("/..."), never written to: such pages are clean copies of the file, dropped
    // and read again at no risk. Anonymous memory, the heap and stacks stay as they are.
    if (line[path_at] != '/' || perms[1] == 'w') continue;
    // A kernel without it, or a mapping it refuses, changes nothing: the pages simply stay.
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
  std::fclose(maps);
#endif
}

}  // namespace tessary::host
