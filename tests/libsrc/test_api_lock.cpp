// The process-wide lock of the exported calls on its own: the first
// thread's quick path, the switch to the mutex when a second thread calls
// (while the first is inside a call, or between calls), calls inside
// calls on either path.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "libsrc/common/api_lock.h"

namespace {

using telvar::ApiLock;

TEST(ApiLock, FirstThreadRunsQuickUntilASecondCalls) {
  auto lock = std::make_unique<ApiLock>();
  const ApiLock::Held expected =
      ApiLock::quick_path_available() ? ApiLock::Held::quick : ApiLock::Held::mutex;
  const ApiLock::Held outer = lock->enter();
  const ApiLock::Held inner = lock->enter();
  EXPECT_EQ(outer, expected);
  EXPECT_EQ(inner, expected);
  lock->leave(inner);
  lock->leave(outer);

  std::thread([&] {
    const ApiLock::Held held = lock->enter();
    EXPECT_EQ(held, ApiLock::Held::mutex);
    const ApiLock::Held again = lock->enter();
    EXPECT_EQ(again, ApiLock::Held::mutex);
    lock->leave(again);
    lock->leave(held);
  }).join();

  // From then on, the first thread takes the mutex too.
  const ApiLock::Held after = lock->enter();
  EXPECT_EQ(after, ApiLock::Held::mutex);
  lock->leave(after);
}

// Threads arriving while the first is inside its calls: no two are ever
// inside at once, and no increment of the counter they share is lost.  The
// first thread's first call lasts until the others have come to call, so
// that they meet the switch while that call is in progress, one of them
// beginning the switch and the rest finding it begun.
TEST(ApiLock, CallsNeverOverlapAcrossTheSwitch) {
  constexpr int kTrials = 50, kThreads = 4, kCalls = 2000;
  for (int trial = 0; trial < kTrials; ++trial) {
    auto lock = std::make_unique<ApiLock>();
    std::atomic<int> inside{0}, overlaps{0}, arrived{0};
    std::atomic<bool> first_called{false};
    long counter = 0;  // touched only under the lock
    auto calls = [&](int n, bool first) {
      if (!first) arrived.fetch_add(1);
      for (int k = 0; k < n; ++k) {
        const ApiLock::Held outer = lock->enter();
        const bool nested = k % 3 == 0;
        const ApiLock::Held inner = nested ? lock->enter() : outer;
        if (inside.fetch_add(1, std::memory_order_relaxed) != 0)
          overlaps.fetch_add(1, std::memory_order_relaxed);
        ++counter;
        first_called.store(true, std::memory_order_relaxed);
        if (first && k == 0) {
          while (arrived.load() != kThreads - 1) std::this_thread::yield();
          for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
        }
        inside.fetch_sub(1, std::memory_order_relaxed);
        if (nested) lock->leave(inner);
        lock->leave(outer);
      }
    };
    std::thread first(calls, kCalls, true);
    while (!first_called.load(std::memory_order_relaxed)) std::this_thread::yield();
    std::vector<std::thread> others;
    for (int t = 1; t < kThreads; ++t) others.emplace_back(calls, kCalls, false);
    first.join();
    for (std::thread &other : others) other.join();
    ASSERT_EQ(overlaps.load(), 0) << "trial " << trial;
    ASSERT_EQ(counter, long{kThreads} * kCalls) << "trial " << trial;
  }
}

// The switch when the first thread is between calls, and the library's
// own lock is usable before and after.
TEST(ApiLock, TheProcessLockHoldsInEveryThread) {
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 5000; ++k) {
        const telvar::ApiLockHold hold;
        const telvar::ApiLockHold again;
        ++counter;
      }
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
