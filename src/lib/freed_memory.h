#pragma once
// Giving freed memory back to the system when a thread that held frame-sized buffers ends.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vistelo {

// glibc keeps what a thread frees in that thread's arena; the capture and stream threads of every
// session free several frames' worth when they end, and without this each session's threads left
// theirs behind (RSS grew by about 30 MB over the first 30 sessions). Once per thread, not per frame.
inline void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vistelo
