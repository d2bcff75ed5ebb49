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

#include "host/listing.h"

namespace velta::host {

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
