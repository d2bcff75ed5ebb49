// The entries of one directory with the DOS name of each, kept in step with
// the names this host creates and removes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/id_table.h"

namespace velta::host {

// What tells which of two entries came first: the birth time where the file
// system keeps one, then the inode number.
struct EntryAge {
  std::int64_t seconds = 0;  // 0 with the nanoseconds: no birth time kept
  std::uint32_t nanoseconds = 0;
  std::uint64_t inode = 0;
};
// The age of the entry of a host name; false when it cannot be read.
using AgeSource = std::function<bool(std::string_view host_name, EntryAge& age)>;

// The entries of one directory and their DOS names. Each entry has its own
// name folded when that is a valid short name, else an alias; of two entries
// that want one DOS name, the older keeps it and the newer takes its next
// choice (its first alias, the next variant of an alias). So an entry added
// never moves the DOS name of one already there, and the names depend on the
// set of names and their ages alone, not on the order of the listing. The
// ages come from an AgeSource; without one, the order in which the names
// were taken and added is their age.
//
// Entries are numbered; a number stays valid until the listing changes. The
// host names lie in one arena of fixed-size chunks, each with a length byte;
// per entry the listing keeps its place in the arena, a flag byte and a slot
// or two in the hash indexes, and works the DOS name out when asked (the
// folded host name, or the alias of the stored variant). Ages are read only
// for entries that want the same DOS name as another.
class Listing {
 public:
  static constexpr std::uint32_t kNoEntry = UINT32_MAX;

  Listing() = default;
  explicit Listing(const std::vector<std::string>& host_names);

  // Reading a directory: take every name, then seal to assign the DOS names.
  // take is false when the listing cannot hold more names.
  bool take(std::string_view host_name);
  void seal() {
    index_taken();
    assign_all();
  }
  void set_age_source(AgeSource source) { age_source_ = std::move(source); }

  // The entry that a name component reaches: the entry spelled exactly as
  // typed (when the component was typed), else the entry whose DOS name it
  // is, else the entry spelled exactly as given (when given is not empty),
  // else the one entry whose host name it is, case-blind. Several that fold
  // alike and none of these: ambiguous, no entry.
  struct Found {
    std::uint32_t entry = kNoEntry;
    bool ambiguous = false;
  };
  Found lookup(std::string_view component, std::string_view typed,
               std::string_view given = {}) const;
  // A component whose spelling nobody told: its DOS name, then its host name
  // as given, then case-blind.
  std::uint32_t find(std::string_view component) const {
    return lookup(component, {}, component).entry;
  }
  // The live entries whose host names fold alike to component, in search order.
  std::vector<std::uint32_t> fold_alike(std::string_view component) const;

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
  // false when the listing cannot hold the name (it is then out of date). A
  // name added is the newest entry: it takes the first DOS name it may have
  // that no entry holds. A name removed frees its DOS name for the entries
  // that wanted it.
  bool add(std::string_view host_name);
  void remove(std::string_view host_name);

 private:
  std::uint32_t store(std::string_view host_name);
  bool append(std::string_view host_name);
  void index_taken();
  void assign_all();
  void compact();
  bool wants_own(std::uint32_t entry) const;
  std::string candidate(std::uint32_t entry, std::uint32_t choice) const;
  std::uint32_t choice_held(std::uint32_t entry) const;
  void give(std::uint32_t entry, std::uint32_t choice);
  void take_back(std::uint32_t entry);
  void claim(std::uint32_t entry);
  void settle_newcomer(std::uint32_t entry);
  bool older(std::uint32_t a, std::uint32_t b) const;
  const EntryAge& age_of(std::uint32_t entry) const;
  void note_passed_over(std::uint32_t entry, std::uint32_t choice, bool add);
  std::uint32_t find_host(std::string_view host_name) const;
  std::uint32_t dos_holder(std::string_view key) const;
  bool folds_to(std::uint32_t entry, std::string_view key) const;
  std::uint64_t folded_hash(std::uint32_t entry) const;
  std::uint64_t alias_hash(std::uint32_t entry) const;
  std::string alias_of(std::uint32_t entry) const;

  std::vector<std::vector<char>> chunks_;
  std::vector<std::uint32_t> where_;     // chunk << 16 | offset of each record
  std::vector<std::uint8_t> flags_;      // own name, alias, passed over a choice, removed
  std::vector<std::uint16_t> variants_;  // alias variants; empty while no alias was given
  IdTable by_folded_;                    // live entries by folded host name
  IdTable by_alias_;                     // live entries with an alias, by alias
  mutable std::vector<std::uint32_t> sorted_;
  mutable bool sorted_valid_ = false;
  std::size_t live_ = 0;
  std::unordered_multiset<std::uint64_t> wanted_;  // choices passed over, by hash
  AgeSource age_source_;
  mutable std::unordered_map<std::uint32_t, EntryAge> ages_;  // read so far
  std::size_t taken_ = 0;          // names taken since the last seal, not yet in where_
  std::uint32_t first_taken_ = 0;  // the place of the first of them
};

}  // namespace velta::host
