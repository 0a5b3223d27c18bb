// An index of records by name, beside the ordered list that owns them, so
// that lookups by name cost the same whatever the number of records.
//
// Keys are the stored (normalised) names, compared byte for byte; lookups
// take a string_view without making a key.  The index never owns the
// records; its owner keeps it exact across definitions, renames and
// deletions.
//
// The names live in one open-addressed table (linear probing, each slot
// keeping its name's hash), not in a node per name: a dataset of thousands
// of variables then costs one allocation to index and one to release.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvar {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

template <class Value>
class NameIndex {
 public:
  // The value under name, or `missing`.
  Value find(std::string_view name, Value missing = Value{}) const {
    const std::size_t at = locate(name, NameHash{}(name));
    return at == kAbsent ? missing : slots_[at].value;
  }
  bool contains(std::string_view name) const { return locate(name, NameHash{}(name)) != kAbsent; }
  // Sets the value of name, replacing an earlier one.  Only a name not yet
  // present allocates; a failed allocation changes nothing.
  void set(std::string_view name, Value value) {
    const std::size_t hash = NameHash{}(name);
    if (const std::size_t at = locate(name, hash); at != kAbsent) {
      slots_[at].value = value;
      return;
    }
    std::string key(name);
    if (4 * (size_ + 1) > 3 * slots_.size()) rehash(grown_capacity(size_ + 1));
    Slot &slot = slots_[free_slot(hash)];
    slot.name = std::move(key);
    slot.value = value;
    slot.hash = hash;
    slot.used = true;
    ++size_;
  }
  // Removes name when it holds value (another record may hold the name now).
  void erase_if(std::string_view name, Value value) {
    const std::size_t at = locate(name, NameHash{}(name));
    if (at != kAbsent && slots_[at].value == value) remove(at);
  }
  void erase(std::string_view name) {
    const std::size_t at = locate(name, NameHash{}(name));
    if (at != kAbsent) remove(at);
  }
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
  }
  // Room for n names without rehashing.
  void reserve(std::size_t n) {
    if (4 * n > 3 * slots_.size()) rehash(grown_capacity(n));
  }
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::string name;
    Value value{};
    std::size_t hash = 0;
    bool used = false;
  };
  static constexpr std::size_t kAbsent = ~std::size_t{0};

  std::size_t mask() const { return slots_.size() - 1; }

  // The slot holding name, or kAbsent.
  std::size_t locate(std::string_view name, std::size_t hash) const {
    if (slots_.empty()) return kAbsent;
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot &slot = slots_[i];
      if (!slot.used) return kAbsent;
      if (slot.hash == hash && slot.name == name) return i;
    }
  }
  // The first empty slot of hash's probe sequence (the table has one).
  std::size_t free_slot(std::size_t hash) const {
    std::size_t i = hash & mask();
    while (slots_[i].used) i = (i + 1) & mask();
    return i;
  }
  // A power of two with room for n names at a load of at most 3/4.
  std::size_t grown_capacity(std::size_t n) const {
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (4 * n > 3 * capacity) capacity *= 2;
    return capacity;
  }
  // Moves every name into a new table of the given capacity; if the table
  // cannot be made the old one stays.
  void rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    for (Slot &slot : old) {
      if (!slot.used) continue;
      slots_[free_slot(slot.hash)] = std::move(slot);
    }
  }
  // Empties slot at and moves later names of the same probe run back, so
  // that every name stays reachable from its home slot without gaps.
  void remove(std::size_t at) {
    std::size_t hole = at;
    for (std::size_t j = (hole + 1) & mask(); slots_[j].used; j = (j + 1) & mask()) {
      const std::size_t home = slots_[j].hash & mask();
      // Slot j may fill the hole unless its home lies after the hole, up
      // to j (cyclically).
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole] = std::move(slots_[j]);
      hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
  }

  std::vector<Slot> slots_;  // empty, or a power of two of slots
  std::size_t size_ = 0;
};

}  // namespace telvar
