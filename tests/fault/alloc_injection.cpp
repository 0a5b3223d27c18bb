// The replaced global allocation functions behind AllocationFaults.
//
// Every block carries a 16-byte header in front of it: how far the start
// of the underlying malloc block lies before the caller's pointer (the
// over-aligned forms put it further away), and whether the block was
// allocated while armed, so that freeing it counts it off again.
#include "fault/alloc_injection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

struct State {
  bool armed = false;
  telvar::testing::AllocPlan plan;
  long counted = 0;
  long hits = 0;
  long live = 0;
};

State &state() {
  static State s;
  return s;
}

struct Header {
  std::size_t offset;  // from the malloc block to the caller's pointer
  std::uint32_t armed;
  std::uint32_t magic;
};
static_assert(sizeof(Header) == 16);
constexpr std::uint32_t kMagic = 0x7e1fa110;
constexpr std::size_t kHeaderRoom = alignof(std::max_align_t);
static_assert(kHeaderRoom >= sizeof(Header));

Header *header_of(void *p) { return static_cast<Header *>(p) - 1; }

// Whether this allocation is to fail; counts it while armed.
bool fails_now() {
  State &s = state();
  if (!s.armed) return false;
  ++s.counted;
  const bool at = s.plan.position > 0 && s.counted == s.plan.position;
  const bool after = s.plan.sticky && s.plan.position > 0 && s.counted > s.plan.position;
  if (!at && !after) return false;
  ++s.hits;
  return true;
}

// Null when the allocation is made to fail or malloc fails.
void *allocate(std::size_t n, std::size_t alignment) {
  if (fails_now()) return nullptr;
  const std::size_t offset = alignment > kHeaderRoom ? alignment : kHeaderRoom;
  void *block = nullptr;
  if (alignment > kHeaderRoom) {
    const std::size_t total = (offset + n + alignment - 1) / alignment * alignment;
    block = std::aligned_alloc(alignment, total);
  } else {
    block = std::malloc(offset + n);
  }
  if (block == nullptr) return nullptr;
  void *user = static_cast<unsigned char *>(block) + offset;
  const bool armed = state().armed;
  *header_of(user) = Header{offset, armed ? 1u : 0u, kMagic};
  if (armed) ++state().live;
  return user;
}

void *allocate_or_throw(std::size_t n, std::size_t alignment) {
  void *p = allocate(n, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void *p) noexcept {
  if (p == nullptr) return;
  Header *h = header_of(p);
  if (h->magic != kMagic) std::abort();  // not ours: a mismatched delete
  if (h->armed) --state().live;
  h->magic = 0;
  std::free(static_cast<unsigned char *>(p) - h->offset);
}

}  // namespace

namespace telvar::testing {

AllocationFaults::AllocationFaults(const AllocPlan &plan) {
  State &s = state();
  s = State{};
  s.plan = plan;
  s.armed = true;
}
AllocationFaults::~AllocationFaults() { state().armed = false; }

long AllocationFaults::counted() const { return state().counted; }
long AllocationFaults::hits() const { return state().hits; }
long AllocationFaults::live() const { return state().live; }

AllocationFaults::Paused::Paused() : was_armed_(state().armed) { state().armed = false; }
AllocationFaults::Paused::~Paused() { state().armed = was_armed_; }

}  // namespace telvar::testing

// ---------------------------------------------------------------------------
// The replacements
// ---------------------------------------------------------------------------

void *operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void *operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocate(n, 0); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return allocate(n, 0); }
void *operator new(std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}

void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete(void *p, std::align_val_t) noexcept { release(p); }
void operator delete[](void *p, std::align_val_t) noexcept { release(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { release(p); }
