#include "host/dir_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/dos_names.h"
#include "host/entry_age.h"

namespace velta::host {

namespace {

// Bounds of what the cache keeps: listings, their entries, and directories
// kept open in all (those only passed through included).
constexpr std::size_t kMaxListings = 64;
constexpr std::size_t kMaxCachedEntries = 2'000'000;
constexpr std::size_t kMaxDirectories = 160;

// Links followed within links, through the directories kept here, before
// the kernel is left to follow the rest.
constexpr int kMaxLinkDepth = 8;

// The text of the link leaf in the directory at dir_fd, when the cache can
// follow it as the kernel does: not empty, and without a ".." (which leads to
// the parent of where the text has led, not of the text).
std::string followable_link(int dir_fd, const std::string& leaf) {
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(dir_fd, leaf.c_str(), text, sizeof text);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return {};
  std::string link(text, static_cast<std::size_t>(n));
  for (std::size_t at = 0; at <= link.size();) {
    std::size_t end = link.find('/', at);
    if (end == std::string::npos) end = link.size();
    if (link.compare(at, end - at, "..") == 0) return {};
    at = end + 1;
  }
  return link;
}

// A path the cache walks from the root: absolute, with no empty, "." or
// ".." component, as the drive map builds them.
bool walkable(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  if (path == "/") return true;
  if (path.back() == '/' || path.find("//") != std::string::npos) return false;
  for (std::size_t at = 0; at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string_view rest = std::string_view(path).substr(at + 1);
    const std::string_view component = rest.substr(0, rest.find('/'));
    if (component == "." || component == "..") return false;
  }
  return true;
}

}  // namespace

std::string DirCache::below(const std::string& dir, std::string_view leaf) {
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += leaf;
  return path;
}

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Opens the directory at path (the leaf of parent, where given, is looked up
// there) and watches it.
DirCache::Slot* DirCache::open(const std::string& path, int& err, const DirFd* parent,
                               const std::string& leaf, Watching watching) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = parent != nullptr ? ::openat(parent->fd(), leaf.c_str(), kFlags)
                             : ::open(path.c_str(), kFlags);
  // A directory that may be searched but not read is still a way through.
  const bool search_only = fd < 0 && errno == EACCES;
  if (search_only) {
    fd = parent != nullptr ? ::openat(parent->fd(), leaf.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                           : ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return nullptr;
  }
  Slot slot;
  slot.dir = std::make_shared<const DirFd>(fd);
  slot.path = path;
  slot.search_only = search_only;
  slot.dev = st.st_dev;
  slot.ino = st.st_ino;
  // Watched before it is read: a change during the reading is reported too,
  // and applying it again to a listing that already shows it changes nothing.
  // A large directory only passed through, whose own attributes the watch
  // above tells of, is not asked for its entries' attributes: the kernel
  // would mark every name of it that it holds, each time it is watched.
  constexpr off_t kLargeDirectory = 16 * 1024;
  const bool names = watching != Watching::OwnEnd;
  const bool attributes = names && !(watching == Watching::Way && st.st_size > kLargeDirectory &&
                                     parent_reports_attributes(path, parent, leaf));
  slot.watch = watch(fd, st.st_dev, path, names, attributes);
  slot.whole = names;
  slot.attrib_events = attributes;
  if (slot.watch >= 0) watched_[slot.watch].push_back(path);
  grown_ = true;
  return &(slots_[path] = std::move(slot));
}

bool DirCache::parent_reports_attributes(const std::string& path, const DirFd* parent,
                                         const std::string& leaf) const {
  // path is the parent's path, a slash (none after the root) and the leaf.
  if (parent == nullptr || path.size() < leaf.size() + 1) return false;
  std::string up_path = path.substr(0, path.size() - leaf.size() - 1);
  if (up_path.empty()) up_path = "/";
  auto up = slots_.find(up_path);
  return up != slots_.end() && up->second.dir.get() == parent && up->second.watch >= 0 &&
         up->second.attrib_events;
}

// The slot is the directory its path leads to in this request.
DirCache::Slot* DirCache::take(Slot& slot, bool listed, int& err) {
  slot.last_use = ++clock_;
  slot.checked_in = request_;
  if (listed && !slot.listing && !list(slot, err)) return nullptr;
  return &slot;
}

bool DirCache::list(Slot& slot, int& err) {
  watch_attributes(slot);
  // Opened again for the reading, which takes its descriptor: a directory
  // kept only as a way through may have been opened for searching alone.
  const int reading = ::openat(slot.dir->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = reading >= 0 ? ::fdopendir(reading) : nullptr;
  if (dir == nullptr) {
    err = errno;
    if (reading >= 0) ::close(reading);
    return false;
  }
  auto listing = std::make_shared<Listing>();
  // Of two entries that want one DOS name, the older keeps it.
  listing->set_age_source(
      [kept = slot.dir, path = slot.path](std::string_view name, EntryAge& age) {
        return read_entry_age(kept->fd(), path, name, age);
      });
  bool fits = true;
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (!listing->take(name)) {
      fits = false;
      break;
    }
  }
  int read_error = fits ? errno : EOVERFLOW;
  ::closedir(dir);
  if (read_error != 0) {
    err = read_error;
    return false;
  }
  listing->seal();
  slot.listing = std::move(listing);
  grown_ = true;
  return true;
}

void DirCache::drop(Slots::iterator slot) {
  // What was found in it is no longer followed, and a link that led through
  // it is followed again.
  ++epoch_;
  unconfirm_children(slot->first);
  // A directory found in it that left its own attributes to this watch
  // reports them itself from now on, and what was found in that one is
  // looked at again: a change of them meanwhile went unreported.
  for (auto& [path, child] : slots_) {
    if (child.parent != slot->first || child.attrib_events || child.watch < 0) continue;
    watch_attributes(child);
    unconfirm_children(path);
  }
  if (slot->second.watch >= 0) {
    auto users = watched_.find(slot->second.watch);
    if (users != watched_.end()) {
      std::vector<std::string>& paths = users->second;
      paths.erase(std::remove(paths.begin(), paths.end(), slot->first), paths.end());
      if (paths.empty()) {
        ::inotify_rm_watch(notify_fd_, slot->second.watch);
        watched_.erase(users);
      }
    }
  }
  slots_.erase(slot);
}

void DirCache::drop_all() {
  ++epoch_;
  for (const auto& [wd, paths] : watched_) ::inotify_rm_watch(notify_fd_, wd);
  watched_.clear();
  slots_.clear();
}

// The watched slot at path was just found by its leaf in parent, a directory
// looked at in this request (or, without a parent, is the root): confirmed
// when parent is a watched one.
void DirCache::confirm(Slot& slot, const DirFd* parent, const std::string& path,
                       const std::string& leaf) {
  slot.confirmed = false;
  if (poll_fd_ < 0 || slot.watch < 0) return;
  if (parent == nullptr) {
    // Nothing but a mount can put another directory at the root.
    slot.parent.clear();
    slot.confirmed = path == "/";
    return;
  }
  for (const auto& [up_path, up] : slots_) {
    if (up.dir.get() != parent || up.watch < 0 || !up.whole || up.checked_in != request_) continue;
    slot.parent = up_path;
    slot.leaf = leaf;
    slot.parent_dev = up.dev;
    slot.parent_ino = up.ino;
    slot.confirmed = true;
    return;
  }
}

bool DirCache::still_confirmed(const Slot& slot, const DirFd& parent,
                               const std::string& leaf) const {
  if (!slot.confirmed || slot.watch < 0 || slot.leaf != leaf) return false;
  auto up = slots_.find(slot.parent);
  return up != slots_.end() && up->second.watch >= 0 && up->second.whole &&
         up->second.checked_in == request_ && up->second.dir.get() == &parent &&
         up->second.dev == slot.parent_dev && up->second.ino == slot.parent_ino;
}

std::shared_ptr<const Listing> DirCache::get(const std::string& path, int& err,
                                             std::shared_ptr<const DirFd>* dir, const DirFd* parent,
                                             const std::string& leaf) {
  Slot* slot = look(path, true, err, parent, leaf);
  if (slot == nullptr) return nullptr;
  std::shared_ptr<const Listing> listing = slot->listing;
  if (dir != nullptr) *dir = slot->search_only ? nullptr : slot->dir;
  evict(slot);
  return listing;
}

int DirCache::open_dir(const std::string& path, std::shared_ptr<const DirFd>& dir,
                       const DirFd* parent, const std::string& leaf) {
  int err = 0;
  Slot* slot = look(path, false, err, parent, leaf);
  if (slot == nullptr) return err;
  // A directory opened for searching alone is named by its path.
  dir = slot->search_only ? nullptr : slot->dir;
  evict(slot);
  return 0;
}

std::shared_ptr<const Listing> DirCache::kept(const std::string& path) const {
  auto found = slots_.find(path);
  if (found == slots_.end() || found->second.checked_in != request_) return nullptr;
  return found->second.listing;
}

DirCache::Slot* DirCache::look(const std::string& path, bool listed, int& err, const DirFd* parent,
                               const std::string& leaf) {
  if (parent != nullptr && !leaf.empty()) return find(path, listed, err, parent, leaf);
  // Looked at in this request, or settled since: taken before anything is
  // asked of the path itself.
  if (auto known = slots_.find(path);
      known != slots_.end() &&
      (known->second.checked_in == request_ || known->second.settled == epoch_)) {
    return take(known->second, listed, err);
  }
  if (walkable(path)) return walk(path, listed, err);
  return find(path, listed, err, nullptr, {});
}

// The directory at path, looked at from the root down: each directory on the
// way is found in the one above it, by its name there.
DirCache::Slot* DirCache::walk(const std::string& path, bool listed, int& err) {
  if (auto known = slots_.find(path);
      known != slots_.end() &&
      (known->second.checked_in == request_ || known->second.settled == epoch_)) {
    return take(known->second, listed, err);
  }
  const std::string root = "/";
  Slot* at = find(root, listed && path == root, err, nullptr, {}, 0, path != root);
  bool settled = at != nullptr && at->confirmed;
  std::string way = root;
  for (std::size_t start = 1; at != nullptr && start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string leaf = path.substr(start, end - start);
    start = end + 1;
    std::string next = below(way, leaf);
    at = find(next, listed && end == path.size(), err, at->dir.get(), leaf, 0, end < path.size());
    settled = settled && at != nullptr && vouched_now(*at);
    way = std::move(next);
  }
  if (at != nullptr && settled) at->settled = epoch_;
  return at;
}

// The directory at path, found in parent by its leaf where a parent is given
// (a directory looked at in this request), else by its whole path.
DirCache::Slot* DirCache::find(const std::string& path, bool listed, int& err, const DirFd* parent,
                               const std::string& leaf, int depth, bool through) {
  auto found = slots_.find(path);
  bool linked = false;  // the leaf is the link it was when last found
  std::string link_text;
  std::string from;  // the path of parent
  if (found != slots_.end()) {
    Slot& slot = found->second;
    if (slot.checked_in == request_) return take(slot, listed, err);
    const bool confirmed =
        parent != nullptr ? still_confirmed(slot, *parent, leaf) : slot.confirmed && path == "/";
    if (confirmed && !slot.through_link) return take(slot, listed, err);
    linked = confirmed && slot.through_link;
    if (linked) {
      link_text = slot.link;
      from = slot.parent;
    }
  }
  struct stat st {};
  bool link = linked;
  int looked = 0;
  bool target_vouched = false;
  if (parent == nullptr) {
    looked = ::stat(path.c_str(), &st);
  } else {
    // What the lookup finds is vouched for by the parent's watch from now.
    watch_whole(parent);
    if (!linked) {
      looked = ::fstatat(parent->fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      link = looked == 0 && S_ISLNK(st.st_mode);
      if (link) link_text = followable_link(parent->fd(), leaf);
      if (link && !link_text.empty()) from = path_of(parent);
    }
    // A link is followed through the directories kept here, each watched in
    // the one above it, as the kernel would follow it; where that cannot be
    // done, by the kernel, afresh in every request.
    if (link) {
      Slot* to = nullptr;
      bool vouched = true;
      int ignored = 0;
      if (!link_text.empty() && !from.empty() && depth < kMaxLinkDepth) {
        to = follow(from, link_text, depth + 1, ignored, vouched);
      }
      if (to != nullptr) {
        st.st_dev = to->dev;
        st.st_ino = to->ino;
        st.st_mode = S_IFDIR;
        looked = 0;
        target_vouched = vouched;
      } else {
        looked = ::fstatat(parent->fd(), leaf.c_str(), &st, 0);
      }
    }
  }
  const int stat_error = looked != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  found = slots_.find(path);
  if (stat_error != 0) {
    err = stat_error;
    if (found != slots_.end()) drop(found);
    return nullptr;
  }
  Slot* slot = nullptr;
  if (found != slots_.end() && found->second.dev == st.st_dev && found->second.ino == st.st_ino) {
    slot = &found->second;
    // A watched listing holds every change reported; an unwatched one was
    // good for the request that read it only.
    if (slot->watch < 0) slot->listing.reset();
  } else {
    if (found != slots_.end()) drop(found);
    slot = open(path, err, parent, leaf,
                listed    ? Watching::Listed
                : through ? Watching::Way
                          : Watching::OwnEnd);
    if (slot == nullptr) return nullptr;
    // Opened by the kernel's own following: vouched for from the next request.
    target_vouched = false;
  }
  confirm(*slot, parent, path, leaf);
  slot->through_link = link;
  slot->link = link ? link_text : std::string();
  slot->target_vouched = target_vouched;
  return take(*slot, listed, err);
}

// The directory that the link text leads to from the directory at from (a
// path looked at in this request), each directory on the way found in the
// one above it; vouched stays true while every one of them is confirmed.
DirCache::Slot* DirCache::follow(const std::string& from, const std::string& text, int depth,
                                 int& err, bool& vouched) {
  Slot* at = nullptr;
  std::string way;
  if (text.front() == '/') {
    way = "/";
    at = find(way, false, err, nullptr, {}, depth);
    vouched = vouched && at != nullptr && at->confirmed;
  } else {
    auto start = slots_.find(from);
    if (start == slots_.end() || start->second.checked_in != request_) return nullptr;
    at = &start->second;
    way = from;
  }
  for (std::size_t begin = 0; at != nullptr && begin < text.size();) {
    std::size_t end = text.find('/', begin);
    if (end == std::string::npos) end = text.size();
    const std::string leaf = text.substr(begin, end - begin);
    begin = end + 1;
    if (leaf.empty() || leaf == ".") continue;
    std::string next = below(way, leaf);
    at = find(next, false, err, at->dir.get(), leaf, depth);
    vouched = vouched && at != nullptr && vouched_now(*at);
    way = std::move(next);
  }
  return at;
}

bool DirCache::vouched_now(const Slot& slot) const {
  return slot.confirmed && (!slot.through_link || slot.target_vouched);
}

// The path of the kept directory open at dir; empty when none is.
std::string DirCache::path_of(const DirFd* dir) const {
  for (const auto& [path, slot] : slots_) {
    if (slot.dir.get() == dir) return path;
  }
  return {};
}

void DirCache::added(const std::string& dir, const std::string& host_name) {
  apply(dir, host_name, true);
}

void DirCache::removed(const std::string& dir, const std::string& host_name) {
  apply(dir, host_name, false);
}

void DirCache::forget(const std::string& dir) {
  if (auto found = slots_.find(dir); found != slots_.end()) drop(found);
}

// Listings beyond the bounds are let go, the least recently used first (the
// directory stays, watched, as a way through), then directories beyond
// theirs; never keep, just asked for.
void DirCache::evict(const Slot* keep) {
  if (!grown_) return;
  grown_ = false;
  auto oldest = [this, keep](bool listed) {
    auto pick = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (&it->second == keep || (listed && !it->second.listing)) continue;
      if (pick == slots_.end() || it->second.last_use < pick->second.last_use) pick = it;
    }
    return pick;
  };
  for (;;) {
    std::size_t listings = 0;
    std::size_t entries = 0;
    for (const auto& [path, slot] : slots_) {
      if (!slot.listing) continue;
      ++listings;
      entries += slot.listing->size();
    }
    if (listings <= kMaxListings && entries <= kMaxCachedEntries) break;
    auto victim = oldest(true);
    if (victim == slots_.end()) break;
    victim->second.listing.reset();
  }
  while (slots_.size() > kMaxDirectories) {
    auto victim = oldest(false);
    if (victim == slots_.end()) break;
    drop(victim);
  }
}

}  // namespace velta::host
