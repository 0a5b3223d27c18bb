// The one process-wide lock that serialises every exported call of every
// interface, so that threads may call the library at once, on different
// datasets or on the same one.  An exported call holds it from its entry to
// its return; calls made while it is held (an exported call built on
// others, HDF5's callbacks into the library) take it again in the same
// thread.
//
// Most programs call the library from one thread only, and a mutex would
// cost them two atomic operations a call (a fifth of the cheapest calls).
// So the first thread that calls runs without any until a second thread
// calls: that one switches the process to the mutex for good, after making
// sure the first is in no call (Linux's membarrier gives the first thread's
// quick path the store-to-load ordering it does without; where membarrier
// is missing, and under ThreadSanitizer, every call takes the mutex).
#pragma once

#include <atomic>
#include <mutex>

#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define TELVAR_HAVE_THREAD_POINTER 1
#endif
#endif

namespace telvar {

class ApiLock {
 public:
  // How a call holds the lock: inside the first thread's quick path, or
  // the mutex.
  enum class Held : unsigned char { quick, mutex };

  Held enter() {
    if (owner_.load(std::memory_order_relaxed) == self()) {
      const int depth = depth_.load(std::memory_order_relaxed);
      if (depth > 0) {  // a call inside a call of the quick path
        depth_.store(depth + 1, std::memory_order_relaxed);
        return Held::quick;
      }
      depth_.store(1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (!shared_.load(std::memory_order_relaxed)) return Held::quick;
      depth_.store(0, std::memory_order_release);
    }
    return enter_shared();
  }

  // Whether this process can have the quick path (else every call takes
  // the mutex).
  static bool quick_path_available();

  void leave(Held held) {
    if (held == Held::mutex) {
      leave_shared();
      return;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    depth_.store(depth_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }

 private:
  // A token of the calling thread, distinct from every other running
  // thread's: its thread pointer (one instruction) where the compiler has
  // it, else the address of a thread-local byte.
  static const void *self() {
#ifdef TELVAR_HAVE_THREAD_POINTER
    return __builtin_thread_pointer();
#else
    [[gnu::tls_model("initial-exec")]] static thread_local const char token = 0;
    return &token;
#endif
  }
  [[gnu::cold]] Held enter_shared();
  [[gnu::cold]] void leave_shared();
  // Switches every later call to the mutex, once the quick path's calls
  // are over.
  void share();

  std::atomic<const void *> owner_{nullptr};  // the thread of the quick path
  std::atomic<int> depth_{0};                 // its calls in progress
  std::atomic<bool> shared_{false};           // the quick path is closed
  std::atomic<bool> switched_{false};         // ... and its last call is over
  std::mutex mutex_;
  std::atomic<const void *> mutex_owner_{nullptr};  // the thread holding mutex_
  int mutex_depth_ = 0;                             // its calls in progress
  std::mutex switching_;
};

// The lock of the process, constant-initialised (usable before any
// constructor of the library has run).
extern ApiLock the_api_lock;
inline ApiLock &api_lock() { return the_api_lock; }

// Holds the lock for its lifetime.
class ApiLockHold {
 public:
  ApiLockHold() : held_(api_lock().enter()) {}
  ~ApiLockHold() { api_lock().leave(held_); }
  ApiLockHold(const ApiLockHold &) = delete;
  ApiLockHold &operator=(const ApiLockHold &) = delete;

 private:
  ApiLock::Held held_;
};

}  // namespace telvar
