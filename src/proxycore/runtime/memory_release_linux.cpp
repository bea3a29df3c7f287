#include <malloc.h>

#include "proxycore/runtime/memory_release.h"

namespace pellora::proxycore::runtime {

// glibc keeps freed chunks in its arenas; malloc_trim returns every whole
// free page of every arena, not only the top of the main heap.
void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace pellora::proxycore::runtime
