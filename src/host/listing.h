// The entries of one directory with the DOS name of each, kept in step with
// the names this host creates and removes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/id_table.h"

namespace velta::host {

// The entries of one directory and their DOS names: an entry's own name
// folded when that is a valid short name no other entry folds to, else an
// alias. Aliases go to entries in ascending byte order of their host names,
// each taking its first variant that no other entry's DOS name holds, so the
// names depend on the set of names alone, not on the order of the listing.
//
// Entries are numbered; a number stays valid until the listing changes. The
// host names lie in one arena of fixed-size chunks, each with a length byte;
// per entry the listing keeps its place in the arena, a flag byte and a slot
// or two in the hash indexes, and works the DOS name out when asked (the
// folded host name, or the alias of the stored variant).
class Listing {
 public:
  static constexpr std::uint32_t kNoEntry = UINT32_MAX;

  Listing() = default;
  explicit Listing(const std::vector<std::string>& host_names);

  // Reading a directory: take every name, then seal to assign the DOS names.
  // take is false when the listing cannot hold more names.
  bool take(std::string_view host_name);
  void seal() { assign_all(); }

  // The entry that a name component denotes: its DOS name, else its host
  // name exactly, else its host name case-blind (the lowest in byte order
  // when several fold alike). kNoEntry when none.
  std::uint32_t find(std::string_view component) const;

  std::string_view host_name(std::uint32_t entry) const;
  // Empty only when no alias could be found.
  std::string dos_name(std::uint32_t entry) const;

  // The live entries that have a DOS name, in ascending byte order of their
  // folded host names (of their host names where those fold alike).
  const std::vector<std::uint32_t>& sorted() const;
  // Whether an entry's DOS name is an alias rather than its own name folded.
  bool has_alias(std::uint32_t entry) const;
  // The live entry of exactly this host name; kNoEntry when none.
  std::uint32_t find_exact(std::string_view host_name) const { return find_host(host_name); }
  std::size_t size() const { return live_; }

  // A name this host has just created or removed in the directory. add is
  // false when the listing cannot hold the name (it is then out of date).
  bool add(std::string_view host_name);
  void remove(std::string_view host_name);

 private:
  bool append(std::string_view host_name);
  void assign_all();
  void compact();
  bool give_alias(std::uint32_t entry);
  std::uint32_t find_host(std::string_view host_name) const;
  std::uint32_t dos_holder(std::string_view dos_name) const;
  std::size_t fold_count(std::string_view host_name, std::size_t limit) const;
  bool folds_to(std::uint32_t entry, std::string_view folded) const;
  std::uint64_t folded_hash(std::uint32_t entry) const;
  std::uint64_t alias_hash(std::uint32_t entry) const;
  std::string alias_of(std::uint32_t entry) const;

  std::vector<std::vector<char>> chunks_;
  std::vector<std::uint32_t> where_;     // chunk << 16 | offset of each record
  std::vector<std::uint8_t> flags_;      // own name, alias, removed
  std::vector<std::uint16_t> variants_;  // alias variants; empty while no alias was given
  IdTable by_folded_;                    // live entries by folded host name
  IdTable by_alias_;                     // live entries with an alias, by alias
  mutable std::vector<std::uint32_t> sorted_;
  mutable bool sorted_valid_ = false;
  std::size_t live_ = 0;
  std::size_t later_variants_ = 0;  // aliases that had to pass over a taken variant
};

}  // namespace velta::host
