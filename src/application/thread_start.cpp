#include "application/thread_start.h"

#include <memory>
#include <utility>

// Both systems the agent runs on are POSIX, so the stack size goes through pthread attributes.
#include <pthread.h>

namespace vistelo {

bool start_thread(std::size_t stack_bytes, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
          (*fn)();
          return nullptr;
        },
        owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  (void)owned.release();  // the thread owns it now
  return true;
}

}  // namespace vistelo
