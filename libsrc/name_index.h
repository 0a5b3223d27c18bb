// An index of records by name, beside the ordered list that owns them, so
// that lookups by name cost the same whatever the number of records.
//
// Keys are the stored (normalised) names, compared byte for byte; lookups
// take a string_view without making a key.  The index never owns the
// records; its owner keeps it exact across definitions, renames and
// deletions.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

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
    const auto it = map_.find(name);
    return it == map_.end() ? missing : it->second;
  }
  bool contains(std::string_view name) const { return map_.find(name) != map_.end(); }
  // Sets the value of name, replacing an earlier one.  Only a name not yet
  // present allocates.
  void set(std::string_view name, Value value) {
    const auto it = map_.find(name);
    if (it != map_.end())
      it->second = value;
    else
      map_.emplace(std::string(name), value);
  }
  // Removes name when it holds value (another record may hold the name now).
  void erase_if(std::string_view name, Value value) {
    const auto it = map_.find(name);
    if (it != map_.end() && it->second == value) map_.erase(it);
  }
  void erase(std::string_view name) {
    const auto it = map_.find(name);
    if (it != map_.end()) map_.erase(it);
  }
  void clear() { map_.clear(); }
  // Room for n names without rehashing.
  void reserve(std::size_t n) { map_.reserve(n); }
  std::size_t size() const { return map_.size(); }

 private:
  std::unordered_map<std::string, Value, NameHash, std::equal_to<>> map_;
};

}  // namespace telvar
