// Directory listings with the DOS name of every entry, read once and kept
// while the directory stays as it was, so that a search over a directory and
// every open of what it found cost time in proportion to the entries.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velta::host {

struct DirEntry {
  std::string host_name;
  std::string folded;    // host_name folded to lower case
  std::string dos_name;  // empty only when no alias could be found
  std::uint32_t alias_variant = 0;
  bool is_alias = false;
  bool alive = true;
};

// The entries of one directory and their DOS names: an entry's own name
// folded when that is a valid short name no other entry folds to, else an
// alias. Aliases go to entries in ascending byte order of their host names,
// each taking its first variant that no other entry's DOS name holds, so the
// names depend on the set of names alone, not on the order of the listing.
class Listing {
 public:
  explicit Listing(std::vector<std::string> host_names);

  // The entry that a name component denotes: its DOS name, else its host
  // name exactly, else its host name case-blind (the lowest in byte order
  // when several fold alike). nullptr when none.
  const DirEntry* find(std::string_view component) const;

  // Indices of the live entries in ascending byte order of DOS names.
  const std::vector<std::uint32_t>& sorted() const;
  const DirEntry& entry(std::uint32_t index) const { return entries_[index]; }
  std::size_t size() const { return live_; }

  // A name this host has just created or removed in the directory.
  void add(const std::string& host_name);
  void remove(const std::string& host_name);

 private:
  void assign_all();
  void index_entry(std::uint32_t index);
  bool give_alias(std::uint32_t index);

  std::vector<DirEntry> entries_;
  std::unordered_map<std::string, std::uint32_t> by_dos_;
  std::unordered_map<std::string, std::uint32_t> by_host_;
  std::unordered_multimap<std::string, std::uint32_t> by_folded_;
  mutable std::vector<std::uint32_t> sorted_;
  mutable bool sorted_valid_ = false;
  std::size_t live_ = 0;
  std::size_t later_variants_ = 0;  // aliases that had to pass over a taken variant
};

// Listings by host path, checked against the directory's identity and change
// times at every use, and kept up to date by this host's own changes.
class DirCache {
 public:
  // The listing of the directory at path; nullptr and err set when it cannot
  // be read (ENOTDIR when path is no directory).
  std::shared_ptr<const Listing> get(const std::string& path, int& err);

  // This host created or removed host_name in the directory at dir.
  void added(const std::string& dir, const std::string& host_name);
  void removed(const std::string& dir, const std::string& host_name);
  // Forget what is known of the directory at dir.
  void forget(const std::string& dir);

 private:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    bool operator==(const Stamp& other) const;
  };
  struct Slot {
    std::shared_ptr<Listing> listing;
    Stamp stamp;
    bool racy = false;  // read so soon after a change that the times may hide another
    std::uint64_t last_use = 0;
  };
  static Stamp stamp_of(const struct stat& st);
  bool read(const std::string& path, Slot& slot, int& err);
  void changed(const std::string& dir, const std::string& host_name, bool add);
  void evict();

  std::unordered_map<std::string, Slot> slots_;
  std::uint64_t clock_ = 0;
};

}  // namespace velta::host
