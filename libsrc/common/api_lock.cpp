// The process-wide lock of the exported calls: the switch from the first
// thread's quick path to the mutex, and the mutex path.
#include "libsrc/common/api_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace telvar {

constinit ApiLock the_api_lock;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

long membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }

// Whether the quick path can be had: membarrier's expedited barrier is
// there (registered once for the process), and no ThreadSanitizer, which
// knows nothing of it and would see the quick path's calls unordered.
bool quick_path_possible() {
  static const bool possible =
      !kThreadSanitizer && membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
  return possible;
}

}  // namespace

bool ApiLock::quick_path_available() { return quick_path_possible(); }

ApiLock::Held ApiLock::enter_shared() {
  if (!switched_.load(std::memory_order_acquire)) {
    // The first thread to call takes the quick path; every other one makes
    // the process share the mutex, or waits until the thread that began
    // the switch has seen the quick path's call end (a mutex taken before
    // that would let two calls run at once).
    const void *none = nullptr;
    // (Sequentially consistent against share(): either this thread sees
    // shared_, or share() sees the owner and waits for its call.)
    if (!shared_.load(std::memory_order_seq_cst) && quick_path_possible() &&
        owner_.compare_exchange_strong(none, self())) {
      depth_.store(1, std::memory_order_seq_cst);
      if (!shared_.load(std::memory_order_seq_cst)) return Held::quick;
      depth_.store(0, std::memory_order_release);
    }
    share();
  }
  if (mutex_owner_.load(std::memory_order_relaxed) == self()) {
    ++mutex_depth_;
    return Held::mutex;
  }
  mutex_.lock();
  mutex_owner_.store(self(), std::memory_order_relaxed);
  mutex_depth_ = 1;
  return Held::mutex;
}

void ApiLock::leave_shared() {
  if (--mutex_depth_ > 0) return;
  mutex_owner_.store(nullptr, std::memory_order_relaxed);
  mutex_.unlock();
}

void ApiLock::share() {
  // Held until the switch is complete: a thread that comes to switch while
  // another is waiting out the quick path's call waits here with it.
  const std::lock_guard<std::mutex> switching(switching_);
  if (switched_.load(std::memory_order_relaxed)) return;
  shared_.store(true, std::memory_order_seq_cst);
  if (owner_.load(std::memory_order_seq_cst) != nullptr) {
    // Every thread of the process passes a full barrier: the quick path's
    // thread either sees shared_ at its next call or has its call in
    // progress visible in depth_, which is then waited out.
    membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    while (depth_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  switched_.store(true, std::memory_order_release);
}

}  // namespace telvar
