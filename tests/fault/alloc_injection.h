// Allocation failures on demand: the test program that links
// alloc_injection.cpp replaces the global operator new and delete (every
// record, list and buffer of the library comes from them), and while an
// AllocationFaults is alive the N-th counted allocation fails (once, or
// from then on, as a process out of memory).  A throwing new throws
// std::bad_alloc, a nothrow new returns null.
//
// While armed it also counts the blocks allocated and not yet freed, so a
// test can see that a series of calls ending with every dataset closed
// leaves nothing behind.  Outside an AllocationFaults nothing is counted
// and nothing fails.  One at a time: the state is process-wide.
#pragma once

namespace telvar::testing {

struct AllocPlan {
  long position = 0;    // 1-based index of the counted allocation that fails; 0: none
  bool sticky = false;  // every allocation after it fails too
};

class AllocationFaults {
 public:
  explicit AllocationFaults(const AllocPlan &plan);
  AllocationFaults(const AllocationFaults &) = delete;
  AllocationFaults &operator=(const AllocationFaults &) = delete;
  ~AllocationFaults();

  long counted() const;  // allocations asked for while armed
  long hits() const;     // of them, the ones made to fail
  // Blocks allocated while armed and not freed yet.
  long live() const;

  // The test's own bookkeeping in the middle of a series: nothing counts
  // or fails while one is alive.
  class Paused {
   public:
    Paused();
    Paused(const Paused &) = delete;
    Paused &operator=(const Paused &) = delete;
    ~Paused();

   private:
    bool was_armed_;
  };
};

}  // namespace telvar::testing
