// Directory listings with the DOS name of every entry, read once and kept
// while the directory stays as it was, so that a search over a directory and
// every open of what it found cost time in proportion to the entries.
//
// The freshness rule: a request sees every change that another process made
// before it began, and never rests on the file system's times. A directory
// kept here is trusted only through a chain of watches from the root of the
// file system down to it, each one on a directory the path passes through
// now: the root rests on its own watch and on the mount table; every other
// directory on the way, on the watch of the directory it was found in, by
// its name there, while nothing was reported there that could change what
// that name leads to (the name came, went or changed its attributes, the
// parent's own attributes changed, the parent went or was read anew, a mount
// or unmount anywhere). A name that is a symbolic link is followed afresh in
// every request (its target is looked up again, and a directory of another
// device or inode there is read anew), so a link switched to another target,
// or anything renamed above its target, is seen at once. A directory whose
// file system does not report every change (a network or user-space one),
// and every directory below it, is looked at again in every request, and its
// listing read anew. The queue of changes is read at the start of each
// request, so that the listings hold every change made before it.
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

// Listings by host path, kept by the rule above. Directories on the way to a
// listed one are kept too, watched and open, without a listing of their own.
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

  // The directory at path, as get finds it, without reading its listing: a
  // directory that is only filled needs none. 0, or the errno.
  int open_dir(const std::string& path, std::shared_ptr<const DirFd>& dir,
               const DirFd* parent = nullptr, const std::string& leaf = {});

  // The listing of a directory looked at in this request, when one is kept;
  // nullptr when none is (none is read for it).
  std::shared_ptr<const Listing> kept(const std::string& path) const;

  // This host created or removed host_name in the directory at dir.
  void added(const std::string& dir, const std::string& host_name);
  void removed(const std::string& dir, const std::string& host_name);
  // Forget what is known of the directory at dir.
  void forget(const std::string& dir);

  // A new request begins: every change made before now is seen by the
  // listings it gets, and each directory is looked at again at its first use
  // in it unless the rule above vouches for it. Within one request, a
  // directory already looked at is taken as it was then.
  void next_request();

  // The process ends: every watch goes now, while the program still has its
  // exit to do, so that the kernel has freed them by the time it closes the
  // queue; closed with watches on it, the queue keeps the ending process
  // waiting for them (over 10 ms, in about a quarter of the runs). Nothing
  // is kept after it: a request after it would begin afresh.
  void let_go() { drop_all(); }

  // Whether directories are watched at all (tests).
  bool notifies() const { return notify_fd_ >= 0; }

 private:
  struct Slot {
    std::shared_ptr<Listing> listing;  // null for a directory only passed through
    std::shared_ptr<const DirFd> dir;
    std::string path;          // the key it is kept under
    bool search_only = false;  // dir was opened for searching alone (O_PATH)
    dev_t dev = 0;
    ino_t ino = 0;
    int watch = -1;      // the inotify watch, -1 when unwatched
    bool whole = false;  // the watch reports names that come and go, not only its end
    // The watch reports attributes too: the directory's own and its
    // entries'. A large directory only passed through leaves its own to the
    // watch above it, which tells of them as of an entry's: every name of it
    // the kernel holds is marked when a watch asks a directory for its
    // entries' attributes.
    bool attrib_events = false;
    std::uint64_t last_use = 0;
    std::uint64_t checked_in = 0;  // the request that last looked at the directory
    // Found by its leaf in the watched directory at parent (of that device
    // and inode), with nothing reported since that could have changed what
    // the leaf leads to there; for the root, watched with the mount table.
    bool confirmed = false;
    // The leaf is a symbolic link, followed again in every request: through
    // the directories kept here when its text can be (link), else by the
    // kernel. target_vouched: the way it led in the request that last
    // followed it was confirmed throughout.
    bool through_link = false;
    std::string link;
    bool target_vouched = false;
    // The epoch at which every directory from the root down to this one was
    // confirmed, none through a link: while it is the cache's epoch, the
    // path still leads here.
    std::uint64_t settled = 0;
    std::string parent;
    std::string leaf;
    dev_t parent_dev = 0;
    ino_t parent_ino = 0;
  };
  using Slots = std::unordered_map<std::string, Slot>;
  Slot* look(const std::string& path, bool listed, int& err, const DirFd* parent,
             const std::string& leaf);
  Slot* walk(const std::string& path, bool listed, int& err);
  // through: the directory is a way to another, looked up in at once.
  Slot* find(const std::string& path, bool listed, int& err, const DirFd* parent,
             const std::string& leaf, int depth = 0, bool through = false);
  Slot* follow(const std::string& from, const std::string& text, int depth, int& err,
               bool& vouched);
  bool vouched_now(const Slot& slot) const;
  // The path of leaf in the directory at dir.
  static std::string below(const std::string& dir, std::string_view leaf);
  std::string path_of(const DirFd* dir) const;
  Slot* take(Slot& slot, bool listed, int& err);
  // How a directory is watched from its open: for its own end alone, as a
  // way (looked up in at once), or for every change (listed at once).
  enum class Watching { OwnEnd, Way, Listed };
  Slot* open(const std::string& path, int& err, const DirFd* parent, const std::string& leaf,
             Watching watching);
  bool parent_reports_attributes(const std::string& path, const DirFd* parent,
                                 const std::string& leaf) const;
  bool list(Slot& slot, int& err);
  int watch(int dir_fd, dev_t dev, const std::string& path, bool names, bool attributes);
  bool reports_every_change(int dir_fd, dev_t dev);
  // Before a directory is listed, or a directory is looked up in it.
  void watch_whole(Slot& slot);
  void watch_whole(const DirFd* dir);
  // Before a directory is listed: its entries' attributes too.
  void watch_attributes(Slot& slot);
  void unwatch_unused(int wd);
  void drop(Slots::iterator slot);
  void drop_all();
  void apply(const std::string& dir, std::string_view host_name, bool add);
  void evict(const Slot* keep);
  void read_changes();
  // Directories found in a watched parent: looked at again at their next use.
  void unconfirm(const std::string& parent, std::string_view leaf);
  void unconfirm_children(const std::string& parent);
  void unconfirm_all();
  void unconfirm(Slot& slot);
  void confirm(Slot& slot, const DirFd* parent, const std::string& path, const std::string& leaf);
  bool still_confirmed(const Slot& slot, const DirFd& parent, const std::string& leaf) const;

  Slots slots_;
  std::unordered_map<int, std::vector<std::string>> watched_;  // watch -> paths
  // Whether the file system of a device reports every change to a watch:
  // one mounted file system is one kind, whatever directory asks.
  std::unordered_map<dev_t, bool> every_change_;
  int notify_fd_ = -1;
  // The queue of changes and the mount table, waited for together: only
  // where both can be is a directory confirmed.
  int mounts_fd_ = -1;
  int poll_fd_ = -1;
  std::uint64_t clock_ = 0;
  std::uint64_t request_ = 1;
  // Moves on whenever a confirmed directory stops being confirmed.
  std::uint64_t epoch_ = 1;
  // A directory or a listing was added, or a listing grew, since the bounds
  // were last kept.
  bool grown_ = false;
};

}  // namespace velta::host
