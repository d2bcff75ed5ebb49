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

// An open descriptor of a directory, closed with the last owner: requests
// about its entries are made relative to it, so that the kernel does not walk
// the whole path again for each of them.
class DirFd {
 public:
  explicit DirFd(int fd) : fd_(fd) {}
  ~DirFd();
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Listings by host path, exact toward every change made before the request
// that asks: a directory is watched with inotify where its file system
// reports every change (a local one), and each change reported is applied to
// its listing; a directory that cannot be watched is read anew once in every
// request that uses it. No check rests on the directory's times, whose
// granularity may hide a change. The path's device and inode are checked at
// the first use in a request, so a directory replaced under its name is read
// anew; a watched directory found in a watched parent is looked at again only
// once a change of its name or of the parent's attributes was reported there,
// or a mount or unmount was made, since it was last found there.
class DirCache {
 public:
  // notify false: no directory is watched (every request reads anew).
  explicit DirCache(bool notify = true);
  ~DirCache();
  DirCache(const DirCache&) = delete;
  DirCache& operator=(const DirCache&) = delete;

  // The listing of the directory at path; nullptr and err set when it cannot
  // be read (ENOTDIR when path is no directory). With dir given, it
  // receives a descriptor of the same directory. With parent given (a
  // directory looked at in this request) path is its entry leaf, and is
  // looked up there rather than along the whole path.
  std::shared_ptr<const Listing> get(const std::string& path, int& err,
                                     std::shared_ptr<const DirFd>* dir = nullptr,
                                     const DirFd* parent = nullptr, const std::string& leaf = {});

  // This host created or removed host_name in the directory at dir.
  void added(const std::string& dir, const std::string& host_name);
  void removed(const std::string& dir, const std::string& host_name);
  // Forget what is known of the directory at dir.
  void forget(const std::string& dir);

  // A new request begins: every change made before now is seen by the
  // listings it gets, and each directory is looked at again at its first use
  // in it. Within one request, a directory already looked at is taken as it
  // was then.
  void next_request();

  // Whether directories are watched at all (tests).
  bool notifies() const { return notify_fd_ >= 0; }

 private:
  struct Slot {
    std::shared_ptr<Listing> listing;
    std::shared_ptr<const DirFd> dir;
    dev_t dev = 0;
    ino_t ino = 0;
    int watch = -1;  // the inotify watch, -1 when unwatched
    std::uint64_t last_use = 0;
    std::uint64_t checked_in = 0;  // the request that last looked at the directory
    // Found by its leaf in the watched directory at parent (of that device
    // and inode), with nothing reported since that could have changed what
    // the leaf leads to there.
    bool confirmed = false;
    std::string parent;
    std::string leaf;
    dev_t parent_dev = 0;
    ino_t parent_ino = 0;
  };
  using Slots = std::unordered_map<std::string, Slot>;
  bool read(const std::string& path, Slot& slot, int& err);
  int watch(int dir_fd, const std::string& path);
  void unwatch_unused(int wd);
  void drop(Slots::iterator slot);
  void drop_all();
  void apply(const std::string& dir, std::string_view host_name, bool add);
  void evict();
  void read_changes();
  // Directories found in a watched parent: looked at again at their next use.
  void unconfirm(const std::string& parent, std::string_view leaf);
  void unconfirm_children(const std::string& parent);
  void unconfirm_all();
  void confirm(Slot& slot, const DirFd& parent, const std::string& leaf);
  bool still_confirmed(const Slot& slot, const DirFd& parent, const std::string& leaf) const;

  Slots slots_;
  std::unordered_map<int, std::vector<std::string>> watched_;  // watch -> paths
  int notify_fd_ = -1;
  // The queue of changes and the mount table, waited for together: only
  // where both can be is a directory confirmed.
  int mounts_fd_ = -1;
  int poll_fd_ = -1;
  std::uint64_t clock_ = 0;
  std::uint64_t request_ = 1;
};

}  // namespace velta::host
