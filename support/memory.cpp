#include "support/memory.h"

#include <cstdlib>  // defines __GLIBC__ under the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace support {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    // Setting either limit also turns off the allocator's own adjustment of them.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace support
