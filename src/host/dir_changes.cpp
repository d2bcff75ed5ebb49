// The queue of changes: the watches of the kept directories and the mount
// table, read at the start of each request, and what each reported change
// does to the listings and to the directories confirmed in their parents.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/dir_cache.h"

namespace velta::host {

namespace {

// What the watch of a directory that is only passed through or filled
// reports: the directory itself going away. Nothing is kept that a name in
// it or its own attributes could change (its name and attributes are told
// by the watch of the directory above), so the host's own creates there
// wake nobody.
constexpr std::uint32_t kOwnEndEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What the watch of a directory that is listed, or that a kept directory is
// found in, reports besides: names that came or went, and attributes
// changed (the directory's own permissions decide the lookups in it).
constexpr std::uint32_t kWatchedEvents =
    kOwnEndEvents | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::size_t kEventBufferSize = 64 * 1024;
// The largest event a read gives: its header and a name of NAME_MAX bytes,
// padded to a whole number of headers. A read that left room for it found
// the queue empty.
constexpr std::size_t kMaxEventSize =
    sizeof(struct inotify_event) + (NAME_MAX + 1 + sizeof(struct inotify_event) - 1) /
                                       sizeof(struct inotify_event) * sizeof(struct inotify_event);
static_assert(kMaxEventSize < kEventBufferSize);

// File systems whose changes made by other machines are never reported to a
// watch here: network and cluster file systems, and user-space ones, which
// may be either.
bool reports_only_local_changes(__fsword_t type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
    case 0x013111A8:  // IBRIX
    case 0x564C:      // NCP
      return true;
    default:
      return false;
  }
}

}  // namespace

DirCache::DirCache(bool notify) {
  // Without inotify (none in the kernel, or no instance left to this user)
  // every directory is read anew in each request that uses it.
  if (notify) notify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_fd_ < 0) return;
  // A mount or unmount changes where a path leads without a change of any
  // name: the mount table tells of it (EPOLLPRI).
  mounts_fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  poll_fd_ = mounts_fd_ >= 0 ? ::epoll_create1(EPOLL_CLOEXEC) : -1;
  struct epoll_event changes {};
  changes.events = EPOLLIN;
  changes.data.fd = notify_fd_;
  struct epoll_event mounts {};
  mounts.events = EPOLLPRI;
  mounts.data.fd = mounts_fd_;
  if (poll_fd_ < 0 || ::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, notify_fd_, &changes) != 0 ||
      ::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, mounts_fd_, &mounts) != 0) {
    if (poll_fd_ >= 0) ::close(poll_fd_);
    if (mounts_fd_ >= 0) ::close(mounts_fd_);
    poll_fd_ = -1;
    mounts_fd_ = -1;
  }
}

DirCache::~DirCache() {
  if (poll_fd_ >= 0) ::close(poll_fd_);
  if (mounts_fd_ >= 0) ::close(mounts_fd_);
  if (notify_fd_ >= 0) ::close(notify_fd_);
}

// The watch of the directory open at dir_fd (path names it), or -1 when its
// file system may not report every change: a network file system tells only
// of the changes made on this machine. whole: every change, not only its end.
// Events are only ever added to a watch: another path may share it.
int DirCache::watch(int dir_fd, dev_t dev, const std::string& path, bool names, bool attributes) {
  std::uint32_t events = (names ? kWatchedEvents : kOwnEndEvents) | IN_MASK_ADD;
  if (!attributes) events &= ~static_cast<std::uint32_t>(IN_ATTRIB);
  if (notify_fd_ < 0 || !reports_every_change(dir_fd, dev)) return -1;
  // The watch goes on the directory that was opened, through its descriptor,
  // so that it cannot land on another one put under the name meanwhile.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir_fd);
  int wd = ::inotify_add_watch(notify_fd_, self, events);
  if (wd < 0) {
    wd = ::inotify_add_watch(notify_fd_, path.c_str(), events);
    struct stat by_fd {};
    struct stat by_name {};
    if (wd >= 0 && (::fstat(dir_fd, &by_fd) != 0 || ::stat(path.c_str(), &by_name) != 0 ||
                    by_fd.st_dev != by_name.st_dev || by_fd.st_ino != by_name.st_ino)) {
      // Another directory came under the name: unwatched this time.
      unwatch_unused(wd);
      return -1;
    }
  }
  return wd;
}

bool DirCache::reports_every_change(int dir_fd, dev_t dev) {
  auto known = every_change_.find(dev);
  if (known != every_change_.end()) return known->second;
  struct statfs fs {};
  if (::fstatfs(dir_fd, &fs) != 0) return false;
  const bool every = !reports_only_local_changes(fs.f_type);
  every_change_.emplace(dev, every);
  return every;
}

void DirCache::watch_whole(Slot& slot) {
  if (slot.watch < 0 || slot.whole) return;
  watch_attributes(slot);
}

void DirCache::watch_attributes(Slot& slot) {
  if (slot.watch < 0 || (slot.whole && slot.attrib_events)) return;
  slot.whole = true;
  slot.attrib_events = true;
  const int wd = watch(slot.dir->fd(), slot.dev, slot.path, true, true);
  if (wd == slot.watch) return;
  // The watch went meanwhile (its end is still in the queue), or cannot
  // report more: the directory is under the new watch, or unwatched.
  auto users = watched_.find(slot.watch);
  if (users != watched_.end()) {
    std::vector<std::string>& paths = users->second;
    paths.erase(std::remove(paths.begin(), paths.end(), slot.path), paths.end());
  }
  slot.watch = wd;
  if (wd >= 0) watched_[wd].push_back(slot.path);
}

void DirCache::watch_whole(const DirFd* dir) {
  for (auto& [path, slot] : slots_) {
    if (slot.dir.get() == dir) watch_whole(slot);
  }
}

// Removes a watch that no kept listing uses.
void DirCache::unwatch_unused(int wd) {
  if (wd >= 0 && watched_.find(wd) == watched_.end()) ::inotify_rm_watch(notify_fd_, wd);
}

// A change to the directory at dir: host_name came (add) or went. Applied
// to the listing as the directory stands after it, whatever the listing
// already showed, so that each name ends as its last change left it.
void DirCache::apply(const std::string& dir, std::string_view host_name, bool add) {
  unconfirm(dir, host_name);
  auto found = slots_.find(dir);
  if (found == slots_.end() || !found->second.listing) return;
  Slot& slot = found->second;
  // A search may still walk the listing as it stood: change a copy.
  if (slot.listing.use_count() > 1) slot.listing = std::make_shared<Listing>(*slot.listing);
  if (add) {
    grown_ = true;
    if (!slot.listing->add(host_name)) slot.listing.reset();
  } else {
    slot.listing->remove(host_name);
  }
}

void DirCache::unconfirm(Slot& slot) {
  if (!slot.confirmed) return;
  slot.confirmed = false;
  ++epoch_;
}

void DirCache::unconfirm(const std::string& parent, std::string_view leaf) {
  for (auto& [path, slot] : slots_) {
    if (slot.confirmed && slot.leaf == leaf && slot.parent == parent) unconfirm(slot);
  }
}

void DirCache::unconfirm_children(const std::string& parent) {
  for (auto& [path, slot] : slots_) {
    if (slot.parent == parent) unconfirm(slot);
  }
}

void DirCache::unconfirm_all() {
  for (auto& [path, slot] : slots_) unconfirm(slot);
}

void DirCache::next_request() {
  ++request_;
  if (notify_fd_ < 0) return;
  if (poll_fd_ >= 0) {
    struct epoll_event ready[2];
    int n;
    do {
      n = ::epoll_wait(poll_fd_, ready, 2, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // Nothing known of the mounts: every directory is looked at again.
      unconfirm_all();
      read_changes();
      return;
    }
    bool changes = false;
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.fd == mounts_fd_) {
        unconfirm_all();
      } else {
        changes = true;
      }
    }
    if (!changes) return;
  }
  read_changes();
}

void DirCache::read_changes() {
  // Every change made before now is in the queue: inotify queues an event
  // within the request that makes the change.
  alignas(struct inotify_event) char buffer[kEventBufferSize];
  for (;;) {
    ssize_t n = ::read(notify_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EAGAIN: the queue is empty. Any other failure leaves changes unread:
      // nothing known can be trusted.
      if (n == 0 || errno != EAGAIN) drop_all();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        drop_all();
        continue;
      }
      auto users = watched_.find(event->wd);
      if (users == watched_.end()) continue;
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // The directory went, or its watch did: read it anew when asked.
        const std::vector<std::string> paths = users->second;
        if (event->mask & IN_IGNORED) watched_.erase(users);
        for (const std::string& path : paths) {
          auto slot = slots_.find(path);
          if (slot == slots_.end()) continue;
          if (event->mask & IN_IGNORED) slot->second.watch = -1;
          drop(slot);
        }
        continue;
      }
      if (event->mask & IN_ATTRIB) {
        // The directory's own attributes decide the lookups in it; an
        // entry's, the lookups in that one (its own watch tells too, unless
        // it is a large directory that leaves them to this one).
        const std::vector<std::string> paths = users->second;
        for (const std::string& path : paths) {
          if (event->len == 0) {
            unconfirm_children(path);
          } else {
            const std::string_view name(event->name, ::strnlen(event->name, event->len));
            unconfirm(path, name);
            unconfirm_children(below(path, name));
          }
        }
        continue;
      }
      if (event->len == 0) continue;
      const std::string_view name(event->name, ::strnlen(event->name, event->len));
      const bool add = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      const std::vector<std::string> paths = users->second;
      for (const std::string& path : paths) apply(path, name, add);
    }
    // The read took events while they fitted: with room left for the
    // largest, the queue was empty then, and what came after it was made
    // during this request.
    if (static_cast<std::size_t>(n) <= sizeof buffer - kMaxEventSize) return;
  }
}

}  // namespace velta::host
