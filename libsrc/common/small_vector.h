// A vector whose first N elements live inside the object, for the work
// state of data transfers: ordinary ranks cost no allocation.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace telvar {

// A larger capacity goes to the heap.  The capacity is fixed when the
// vector is made.
template <class T, std::size_t N = 32>
class SmallVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit SmallVector(std::size_t capacity, std::size_t size = 0) : size_(size) {
    if (capacity > N) heap_ = std::make_unique_for_overwrite<T[]>(capacity);
  }
  SmallVector(const SmallVector &) = delete;
  SmallVector &operator=(const SmallVector &) = delete;

  T *data() { return heap_ ? heap_.get() : inline_; }
  const T *data() const { return heap_ ? heap_.get() : inline_; }
  std::size_t size() const { return size_; }
  T &operator[](std::size_t i) { return data()[i]; }
  const T &operator[](std::size_t i) const { return data()[i]; }
  T *begin() { return data(); }
  T *end() { return data() + size_; }
  const T *begin() const { return data(); }
  const T *end() const { return data() + size_; }
  T &back() { return data()[size_ - 1]; }
  const T &back() const { return data()[size_ - 1]; }
  void push_back(const T &value) { data()[size_++] = value; }
  void resize(std::size_t size) { size_ = size; }

 private:
  T inline_[N];
  std::unique_ptr<T[]> heap_;
  std::size_t size_;
};

}  // namespace telvar
