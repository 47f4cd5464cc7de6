#include "core/platform/freed_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessary::platform {

void releaseFreedMemory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace tessary::platform
