#include "host/dir_cache.h"

#include <dirent.h>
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

#include "host/dos_names.h"

namespace velta::host {

namespace {

// What a watch reports: names that came or went, the directory itself going
// away, and attributes changed (the directory's own permissions decide the
// lookups in it).
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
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
// Bounds of what the cache keeps.
constexpr std::size_t kMaxSlots = 64;
constexpr std::size_t kMaxCachedEntries = 2'000'000;
// Aliases tried per entry before it is left without one (never reached in
// practice: past the first few, each variant is a fresh hash of 25 bits or more).
constexpr std::uint32_t kMaxAliasVariants = 1u << 16;

// The arena of host names: chunks of just under 64 KiB (a record never
// straddles two; the allocator's own header still fits the 64 KiB), at most
// 2^16 of them, so that a place fits 32 bits.
constexpr std::size_t kChunkSize = (1 << 16) - 64;
constexpr std::size_t kMaxChunks = 1 << 16;
constexpr std::size_t kMaxNameLength = 255;  // a length byte

// Entry flags.
constexpr std::uint8_t kOwnName = 1;
constexpr std::uint8_t kAlias = 2;
constexpr std::uint8_t kRemoved = 4;

// FNV-1a over the folded bytes, so that names alike but for case meet.
std::uint64_t hash_folded(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    h ^= fold_char(c);
    h *= 0x100000001b3ull;
  }
  // The low bits pick the slot: fold the high ones in.
  return h ^ (h >> 29);
}

}  // namespace

Listing::Listing(const std::vector<std::string>& host_names) {
  for (const std::string& name : host_names) take(name);
  seal();
}

bool Listing::append(std::string_view host_name) {
  if (host_name.empty() || host_name.size() > kMaxNameLength) return false;
  const std::size_t record = 1 + host_name.size();
  if (chunks_.empty() || chunks_.back().size() + record > kChunkSize) {
    if (chunks_.size() >= kMaxChunks) return false;
    chunks_.emplace_back();
  }
  std::vector<char>& chunk = chunks_.back();
  // Reserved whole, so that a chunk never moves or grows in steps.
  if (chunk.capacity() < kChunkSize) chunk.reserve(kChunkSize);
  const auto offset = static_cast<std::uint32_t>(chunk.size());
  chunk.push_back(static_cast<char>(host_name.size()));
  chunk.insert(chunk.end(), host_name.begin(), host_name.end());
  where_.push_back(static_cast<std::uint32_t>(chunks_.size() - 1) << 16 | offset);
  flags_.push_back(0);
  if (!variants_.empty()) variants_.push_back(0);
  return true;
}

bool Listing::take(std::string_view host_name) {
  if (!append(host_name)) return false;
  ++live_;
  return true;
}

std::string_view Listing::host_name(std::uint32_t entry) const {
  const std::vector<char>& chunk = chunks_[where_[entry] >> 16];
  const std::size_t offset = where_[entry] & 0xFFFF;
  return {chunk.data() + offset + 1, static_cast<unsigned char>(chunk[offset])};
}

std::string Listing::alias_of(std::uint32_t entry) const {
  return make_alias(host_name(entry), variants_[entry]);
}

std::string Listing::dos_name(std::uint32_t entry) const {
  if (flags_[entry] & kOwnName) return fold_name(host_name(entry));
  if (flags_[entry] & kAlias) return alias_of(entry);
  return {};
}

bool Listing::has_alias(std::uint32_t entry) const { return (flags_[entry] & kAlias) != 0; }

bool Listing::folds_to(std::uint32_t entry, std::string_view folded) const {
  std::string_view name = host_name(entry);
  if (name.size() != folded.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (fold_char(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(folded[i])) {
      return false;
    }
  }
  return true;
}

std::uint64_t Listing::folded_hash(std::uint32_t entry) const {
  return hash_folded(host_name(entry));
}

std::uint64_t Listing::alias_hash(std::uint32_t entry) const {
  return hash_folded(alias_of(entry));
}

// Up to limit live entries whose host names fold alike to host_name's.
std::size_t Listing::fold_count(std::string_view host_name, std::size_t limit) const {
  const std::string folded = fold_name(host_name);
  std::size_t count = 0;
  by_folded_.find(hash_folded(folded), [&](std::uint32_t e) {
    if (folds_to(e, folded)) ++count;
    return count >= limit;
  });
  return count;
}

std::uint32_t Listing::find_host(std::string_view name) const {
  return by_folded_.find(hash_folded(name), [&](std::uint32_t e) { return host_name(e) == name; });
}

// The entry whose DOS name is dos_name (folded), else kNoEntry.
std::uint32_t Listing::dos_holder(std::string_view dos_name) const {
  const std::uint64_t hash = hash_folded(dos_name);
  std::uint32_t holder =
      by_alias_.find(hash, [&](std::uint32_t e) { return alias_of(e) == dos_name; });
  if (holder != kNoEntry) return holder;
  return by_folded_.find(
      hash, [&](std::uint32_t e) { return (flags_[e] & kOwnName) && folds_to(e, dos_name); });
}

bool Listing::give_alias(std::uint32_t entry) {
  if (variants_.empty()) variants_.assign(where_.size(), 0);
  for (std::uint32_t k = 0; k < kMaxAliasVariants; ++k) {
    std::string alias = make_alias(host_name(entry), k);
    if (dos_holder(alias) != kNoEntry) continue;
    variants_[entry] = static_cast<std::uint16_t>(k);
    flags_[entry] |= kAlias;
    if (k > 0) ++later_variants_;
    by_alias_.insert(entry, hash_folded(alias), [this](std::uint32_t e) { return alias_hash(e); });
    return true;
  }
  return false;
}

// Drops removed entries; their numbers go to the entries after them.
void Listing::compact() {
  bool any_removed = false;
  for (std::uint8_t f : flags_) any_removed |= (f & kRemoved) != 0;
  if (!any_removed) return;
  Listing kept;
  for (std::uint32_t e = 0; e < where_.size(); ++e) {
    if (!(flags_[e] & kRemoved)) kept.append(host_name(e));
  }
  chunks_ = std::move(kept.chunks_);
  where_ = std::move(kept.where_);
  flags_ = std::move(kept.flags_);
}

void Listing::assign_all() {
  compact();
  by_folded_.clear();
  by_alias_.clear();
  variants_.clear();
  sorted_.clear();
  sorted_.shrink_to_fit();
  sorted_valid_ = false;
  later_variants_ = 0;
  live_ = where_.size();
  auto hash_of = [this](std::uint32_t e) { return folded_hash(e); };
  by_folded_.reserve(live_, hash_of);
  for (std::uint32_t e = 0; e < where_.size(); ++e) {
    flags_[e] = 0;
    by_folded_.insert(e, folded_hash(e), hash_of);
  }

  std::vector<std::uint32_t> need_alias;
  for (std::uint32_t e = 0; e < where_.size(); ++e) {
    std::string_view name = host_name(e);
    // Folding keeps a name valid or invalid: it only changes letters' case.
    if (name.front() != '.' && is_valid_short_name(name) && fold_count(name, 2) == 1) {
      flags_[e] = kOwnName;
    } else {
      need_alias.push_back(e);
    }
  }
  std::sort(need_alias.begin(), need_alias.end(),
            [this](std::uint32_t a, std::uint32_t b) { return host_name(a) < host_name(b); });
  for (std::uint32_t e : need_alias) give_alias(e);
}

bool Listing::add(std::string_view name) {
  if (name.empty() || find_host(name) != kNoEntry) return true;
  if (!append(name)) return false;
  const auto entry = static_cast<std::uint32_t>(where_.size() - 1);
  sorted_valid_ = false;
  ++live_;
  // Any other entry that folds alike gives up its own name: name them all anew.
  const bool own_form = name.front() != '.' && is_valid_short_name(name);
  if (own_form && fold_count(name, 1) != 0) {
    assign_all();
    return true;
  }
  by_folded_.insert(entry, folded_hash(entry), [this](std::uint32_t e) { return folded_hash(e); });

  if (own_form) {
    if (dos_holder(fold_name(name)) != kNoEntry) {
      // An alias holds the name: that entry moves.
      assign_all();
      return true;
    }
    flags_[entry] = kOwnName;
    return true;
  }

  // The alias this entry would get if every name were assigned anew, unless
  // that would move an alias of an entry that sorts after it.
  if (variants_.empty()) variants_.assign(where_.size(), 0);
  for (std::uint32_t k = 0; k < kMaxAliasVariants; ++k) {
    std::string alias = make_alias(name, k);
    const std::uint32_t holder = dos_holder(alias);
    if (holder != kNoEntry) {
      if (!(flags_[holder] & kAlias) || host_name(holder) < name) continue;
      assign_all();
      return true;
    }
    variants_[entry] = static_cast<std::uint16_t>(k);
    flags_[entry] = kAlias;
    if (k > 0) ++later_variants_;
    by_alias_.insert(entry, hash_folded(alias), [this](std::uint32_t e) { return alias_hash(e); });
    return true;
  }
  assign_all();
  return true;
}

void Listing::remove(std::string_view name) {
  const std::uint32_t entry = find_host(name);
  if (entry == kNoEntry) return;
  // Others keep their names unless one passed over this entry's name or
  // shared its folded form.
  const bool others_unchanged =
      later_variants_ == 0 && !(is_valid_short_name(name) && fold_count(name, 2) > 1);
  sorted_valid_ = false;
  if (flags_[entry] & kAlias) by_alias_.erase(entry, alias_hash(entry));
  by_folded_.erase(entry, folded_hash(entry));
  flags_[entry] = kRemoved;
  --live_;
  if (!others_unchanged) {
    assign_all();
    return;
  }
  // Compact now and then so that removed entries do not pile up.
  if (where_.size() > 64 && live_ < where_.size() / 2) assign_all();
}

std::uint32_t Listing::find(std::string_view component) const {
  if (component.empty()) return kNoEntry;
  const std::string folded = fold_name(component);
  const std::uint64_t hash = hash_folded(folded);
  std::uint32_t alias =
      by_alias_.find(hash, [&](std::uint32_t e) { return alias_of(e) == folded; });
  if (alias != kNoEntry) return alias;
  // An entry with its own name is the only one that folds to it.
  std::uint32_t exact = kNoEntry;
  std::uint32_t lowest = kNoEntry;
  std::uint32_t own = by_folded_.find(hash, [&](std::uint32_t e) {
    if (!folds_to(e, folded)) return false;
    if (flags_[e] & kOwnName) return true;
    if (host_name(e) == component) exact = e;
    if (lowest == kNoEntry || host_name(e) < host_name(lowest)) lowest = e;
    return false;
  });
  if (own != kNoEntry) return own;
  return exact != kNoEntry ? exact : lowest;
}

const std::vector<std::uint32_t>& Listing::sorted() const {
  if (!sorted_valid_) {
    sorted_.clear();
    sorted_.reserve(live_);
    for (std::uint32_t e = 0; e < where_.size(); ++e) {
      if (flags_[e] & (kOwnName | kAlias)) sorted_.push_back(e);
    }
    // The order a user sees in a listing of the Linux names, the same on
    // every file system: by folded bytes, names alike but for case by their
    // own bytes. For 8.3 names it is the order of their DOS names.
    std::sort(sorted_.begin(), sorted_.end(), [this](std::uint32_t a, std::uint32_t b) {
      const std::string_view x = host_name(a);
      const std::string_view y = host_name(b);
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned char fx = fold_char(static_cast<unsigned char>(x[i]));
        const unsigned char fy = fold_char(static_cast<unsigned char>(y[i]));
        if (fx != fy) return fx < fy;
      }
      if (x.size() != y.size()) return x.size() < y.size();
      return x < y;
    });
    sorted_valid_ = true;
  }
  return sorted_;
}

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}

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
// of the changes made on this machine.
int DirCache::watch(int dir_fd, const std::string& path) {
  if (notify_fd_ < 0) return -1;
  struct statfs fs {};
  if (::fstatfs(dir_fd, &fs) != 0 || reports_only_local_changes(fs.f_type)) return -1;
  // The watch goes on the directory that was opened, through its descriptor,
  // so that it cannot land on another one put under the name meanwhile.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir_fd);
  int wd = ::inotify_add_watch(notify_fd_, self, kWatchedEvents);
  if (wd < 0) {
    wd = ::inotify_add_watch(notify_fd_, path.c_str(), kWatchedEvents);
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

// Removes a watch that no kept listing uses.
void DirCache::unwatch_unused(int wd) {
  if (wd >= 0 && watched_.find(wd) == watched_.end()) ::inotify_rm_watch(notify_fd_, wd);
}

bool DirCache::read(const std::string& path, Slot& slot, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return false;
  }
  // The descriptor stays with the listing; the reading takes a copy.
  auto kept = std::make_shared<const DirFd>(fd);
  // Watched before it is read: a change during the reading is reported too,
  // and applying it again to a listing that already shows it changes nothing.
  const int wd = watch(fd, path);
  const int reading = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = reading >= 0 ? ::fdopendir(reading) : nullptr;
  if (dir == nullptr) {
    err = errno;
    if (reading >= 0) ::close(reading);
    unwatch_unused(wd);
    return false;
  }
  auto listing = std::make_shared<Listing>();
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
    unwatch_unused(wd);
    return false;
  }
  listing->seal();
  slot.listing = std::move(listing);
  slot.dir = std::move(kept);
  slot.dev = st.st_dev;
  slot.ino = st.st_ino;
  slot.watch = wd;
  return true;
}

void DirCache::drop(Slots::iterator slot) {
  // What was found in it is no longer followed.
  unconfirm_children(slot->first);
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
  for (const auto& [wd, paths] : watched_) ::inotify_rm_watch(notify_fd_, wd);
  watched_.clear();
  slots_.clear();
}

// A change to the directory at dir: host_name came (add) or went. Applied
// to the listing as the directory stands after it, whatever the listing
// already showed, so that each name ends as its last change left it.
void DirCache::apply(const std::string& dir, std::string_view host_name, bool add) {
  unconfirm(dir, host_name);
  auto found = slots_.find(dir);
  if (found == slots_.end()) return;
  Slot& slot = found->second;
  // A search may still walk the listing as it stood: change a copy.
  if (slot.listing.use_count() > 1) slot.listing = std::make_shared<Listing>(*slot.listing);
  if (add) {
    if (!slot.listing->add(host_name)) drop(found);
  } else {
    slot.listing->remove(host_name);
  }
}

void DirCache::unconfirm(const std::string& parent, std::string_view leaf) {
  for (auto& [path, slot] : slots_) {
    if (slot.confirmed && slot.leaf == leaf && slot.parent == parent) slot.confirmed = false;
  }
}

void DirCache::unconfirm_children(const std::string& parent) {
  for (auto& [path, slot] : slots_) {
    if (slot.parent == parent) slot.confirmed = false;
  }
}

void DirCache::unconfirm_all() {
  for (auto& [path, slot] : slots_) slot.confirmed = false;
}

// The watched slot was just found by its leaf in parent, a directory looked
// at in this request: confirmed when parent is a watched one.
void DirCache::confirm(Slot& slot, const DirFd& parent, const std::string& leaf) {
  slot.confirmed = false;
  if (poll_fd_ < 0 || slot.watch < 0) return;
  for (const auto& [path, up] : slots_) {
    if (up.dir.get() != &parent || up.watch < 0 || up.checked_in != request_) continue;
    slot.parent = path;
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
  return up != slots_.end() && up->second.watch >= 0 && up->second.checked_in == request_ &&
         up->second.dir.get() == &parent && up->second.dev == slot.parent_dev &&
         up->second.ino == slot.parent_ino;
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
        // entry's, the lookups in that one (and its own watch tells).
        const std::vector<std::string> paths = users->second;
        for (const std::string& path : paths) {
          if (event->len == 0) {
            unconfirm_children(path);
          } else {
            unconfirm(path, std::string_view(event->name, ::strnlen(event->name, event->len)));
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

std::shared_ptr<const Listing> DirCache::get(const std::string& path, int& err,
                                             std::shared_ptr<const DirFd>* dir, const DirFd* parent,
                                             const std::string& leaf) {
  if (auto known = slots_.find(path);
      known != slots_.end() && known->second.checked_in == request_) {
    Slot& slot = known->second;
    slot.last_use = ++clock_;
    if (dir != nullptr) *dir = slot.dir;
    return slot.listing;
  }
  // Found in this parent before, and nothing reported since that could
  // change what the leaf leads to: the directory it was.
  if (auto known = slots_.find(path); known != slots_.end() && parent != nullptr && !leaf.empty() &&
                                      still_confirmed(known->second, *parent, leaf)) {
    Slot& slot = known->second;
    slot.last_use = ++clock_;
    slot.checked_in = request_;
    if (dir != nullptr) *dir = slot.dir;
    return slot.listing;
  }
  const bool in_parent = parent != nullptr && !leaf.empty();
  struct stat st {};
  const int looked =
      in_parent ? ::fstatat(parent->fd(), leaf.c_str(), &st, 0) : ::stat(path.c_str(), &st);
  const int stat_error = looked != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  auto found = slots_.find(path);
  if (stat_error != 0) {
    err = stat_error;
    if (found != slots_.end()) drop(found);
    return nullptr;
  }
  if (found != slots_.end()) {
    Slot& slot = found->second;
    // A watched listing holds every change reported; an unwatched one was
    // good for the request that read it only.
    if (slot.watch >= 0 && slot.dev == st.st_dev && slot.ino == st.st_ino) {
      slot.last_use = ++clock_;
      slot.checked_in = request_;
      if (in_parent) {
        confirm(slot, *parent, leaf);
      } else {
        slot.confirmed = false;
      }
      if (dir != nullptr) *dir = slot.dir;
      return slot.listing;
    }
    drop(found);
  }
  Slot slot;
  if (!read(path, slot, err)) return nullptr;
  slot.last_use = ++clock_;
  slot.checked_in = request_;
  if (in_parent) confirm(slot, *parent, leaf);
  std::shared_ptr<const Listing> listing = slot.listing;
  if (dir != nullptr) *dir = slot.dir;
  if (slot.watch >= 0) watched_[slot.watch].push_back(path);
  slots_[path] = std::move(slot);
  evict();
  return listing;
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

void DirCache::evict() {
  auto total = [this] {
    std::size_t entries = 0;
    for (const auto& [path, slot] : slots_) entries += slot.listing->size();
    return entries;
  };
  while (slots_.size() > 1 && (slots_.size() > kMaxSlots || total() > kMaxCachedEntries)) {
    auto oldest = slots_.begin();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    drop(oldest);
  }
}

}  // namespace velta::host
