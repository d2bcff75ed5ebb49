// An open-addressing hash table of entry ids (32-bit indices), for indexes
// over a directory listing that must cost a few bytes an entry. The table
// stores ids only; the hash of an id's key is the owner's to compute, and
// several ids may share a key. Linear probing; a removed id leaves a marker
// until the next rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velta::host {

class IdTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::size_t size() const { return live_; }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
    live_ = 0;
  }

  // Room for expected ids without growing; hash_of(id) gives a stored id's hash.
  template <class HashOf>
  void reserve(std::size_t expected, HashOf hash_of) {
    if (capacity_for(expected) > slots_.size()) rebuild(capacity_for(expected), hash_of);
  }

  template <class HashOf>
  void insert(std::uint32_t id, std::uint64_t hash, HashOf hash_of) {
    // At most four fifths full, markers of removed ids included.
    if ((used_ + 1) * 5 > slots_.size() * 4) rebuild(capacity_for(live_ + 1), hash_of);
    std::size_t at = hash & mask();
    while (slots_[at] != kEmpty && slots_[at] != kGone) at = (at + 1) & mask();
    if (slots_[at] == kEmpty) ++used_;
    slots_[at] = id;
    ++live_;
  }

  // The first id under hash for which match(id) is true, else kNone. match
  // also sees ids of other keys whose hashes meet in the same run of slots.
  template <class Match>
  std::uint32_t find(std::uint64_t hash, Match match) const {
    if (slots_.empty()) return kNone;
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      const std::uint32_t id = slots_[at];
      if (id == kEmpty) return kNone;
      if (id != kGone && match(id)) return id;
    }
  }

  void erase(std::uint32_t id, std::uint64_t hash) {
    if (slots_.empty()) return;
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      if (slots_[at] == kEmpty) return;
      if (slots_[at] == id) {
        slots_[at] = kGone;
        --live_;
        return;
      }
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::uint32_t kGone = UINT32_MAX - 1;

  // A power of two that holds count ids at most four fifths full.
  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity * 4 < (count + 1) * 5) capacity *= 2;
    return capacity;
  }
  std::size_t mask() const { return slots_.size() - 1; }

  template <class HashOf>
  void rebuild(std::size_t capacity, HashOf hash_of) {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(capacity, kEmpty);
    used_ = 0;
    live_ = 0;
    for (std::uint32_t id : old) {
      if (id == kEmpty || id == kGone) continue;
      std::size_t at = hash_of(id) & mask();
      while (slots_[at] != kEmpty) at = (at + 1) & mask();
      slots_[at] = id;
      ++used_;
      ++live_;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;  // slots not empty: live ids and markers
  std::size_t live_ = 0;
};

}  // namespace velta::host
