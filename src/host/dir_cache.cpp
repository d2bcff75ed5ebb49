#include "host/dir_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "host/dos_names.h"

namespace velta::host {

namespace {

// Directory times move in ticks of the kernel's coarse clock; a listing read
// within this much of the last change may have missed a change in that tick.
constexpr std::int64_t kRacyWindowNs = 20'000'000;
// Bounds of what the cache keeps.
constexpr std::size_t kMaxSlots = 64;
constexpr std::size_t kMaxCachedEntries = 2'000'000;
// Aliases tried per entry before it is left without one (never reached in
// practice: past the first few, each variant is a fresh hash of 25 bits or more).
constexpr std::uint32_t kMaxAliasVariants = 1u << 16;

std::int64_t nanoseconds(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

Listing::Listing(std::vector<std::string> host_names) {
  entries_.reserve(host_names.size());
  for (std::string& name : host_names) {
    DirEntry entry;
    entry.folded = fold_name(name);
    entry.host_name = std::move(name);
    entries_.push_back(std::move(entry));
  }
  assign_all();
}

void Listing::index_entry(std::uint32_t index) {
  const DirEntry& e = entries_[index];
  by_host_.emplace(e.host_name, index);
  by_folded_.emplace(e.folded, index);
}

bool Listing::give_alias(std::uint32_t index) {
  DirEntry& e = entries_[index];
  for (std::uint32_t k = 0; k < kMaxAliasVariants; ++k) {
    std::string alias = make_alias(e.host_name, k);
    if (by_dos_.count(alias) != 0) continue;
    e.dos_name = std::move(alias);
    e.is_alias = true;
    e.alias_variant = k;
    if (k > 0) ++later_variants_;
    by_dos_.emplace(e.dos_name, index);
    return true;
  }
  return false;
}

void Listing::assign_all() {
  std::erase_if(entries_, [](const DirEntry& e) { return !e.alive; });
  by_dos_.clear();
  by_host_.clear();
  by_folded_.clear();
  sorted_valid_ = false;
  later_variants_ = 0;
  live_ = entries_.size();
  by_dos_.reserve(live_);
  by_host_.reserve(live_);
  by_folded_.reserve(live_);
  for (std::uint32_t i = 0; i < entries_.size(); ++i) index_entry(i);

  std::vector<std::uint32_t> need_alias;
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    DirEntry& e = entries_[i];
    e.is_alias = false;
    e.alias_variant = 0;
    e.dos_name.clear();
    if (e.host_name.front() != '.' && is_valid_short_name(e.folded) &&
        by_folded_.count(e.folded) == 1) {
      e.dos_name = e.folded;
      by_dos_.emplace(e.dos_name, i);
    } else {
      need_alias.push_back(i);
    }
  }
  std::sort(need_alias.begin(), need_alias.end(), [this](std::uint32_t a, std::uint32_t b) {
    return entries_[a].host_name < entries_[b].host_name;
  });
  for (std::uint32_t i : need_alias) give_alias(i);
}

void Listing::add(const std::string& host_name) {
  if (host_name.empty() || by_host_.count(host_name) != 0) return;
  DirEntry entry;
  entry.host_name = host_name;
  entry.folded = fold_name(host_name);
  auto index = static_cast<std::uint32_t>(entries_.size());
  sorted_valid_ = false;

  if (host_name.front() != '.' && is_valid_short_name(entry.folded)) {
    bool free = by_folded_.count(entry.folded) == 0 && by_dos_.count(entry.folded) == 0;
    entries_.push_back(std::move(entry));
    if (!free) {
      // Another entry loses its own name or its alias: name them all anew.
      assign_all();
      return;
    }
    DirEntry& e = entries_.back();
    e.dos_name = e.folded;
    index_entry(index);
    by_dos_.emplace(e.dos_name, index);
    ++live_;
    return;
  }

  // The alias this entry would get if every name were assigned anew, unless
  // that would move an alias of an entry that sorts after it.
  for (std::uint32_t k = 0; k < kMaxAliasVariants; ++k) {
    std::string alias = make_alias(host_name, k);
    auto taken = by_dos_.find(alias);
    if (taken != by_dos_.end()) {
      const DirEntry& other = entries_[taken->second];
      if (!other.is_alias || other.host_name < host_name) continue;
      entries_.push_back(std::move(entry));
      assign_all();
      return;
    }
    entry.dos_name = std::move(alias);
    entry.is_alias = true;
    entry.alias_variant = k;
    if (k > 0) ++later_variants_;
    entries_.push_back(std::move(entry));
    index_entry(index);
    by_dos_.emplace(entries_.back().dos_name, index);
    ++live_;
    return;
  }
  entries_.push_back(std::move(entry));
  assign_all();
}

void Listing::remove(const std::string& host_name) {
  auto found = by_host_.find(host_name);
  if (found == by_host_.end()) return;
  std::uint32_t index = found->second;
  DirEntry& e = entries_[index];
  // Others keep their names unless one passed over this entry's name or
  // shared its folded form.
  bool others_unchanged =
      later_variants_ == 0 && !(is_valid_short_name(e.folded) && by_folded_.count(e.folded) > 1);
  e.alive = false;
  sorted_valid_ = false;
  if (!others_unchanged) {
    assign_all();
    return;
  }
  by_host_.erase(found);
  auto range = by_folded_.equal_range(e.folded);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == index) {
      by_folded_.erase(it);
      break;
    }
  }
  if (!e.dos_name.empty()) by_dos_.erase(e.dos_name);
  --live_;
  // Compact now and then so that dead entries do not pile up.
  if (entries_.size() > 64 && live_ < entries_.size() / 2) assign_all();
}

const DirEntry* Listing::find(std::string_view component) const {
  if (component.empty()) return nullptr;
  std::string folded = fold_name(component);
  if (auto it = by_dos_.find(folded); it != by_dos_.end()) return &entries_[it->second];
  if (auto it = by_host_.find(std::string(component)); it != by_host_.end()) {
    return &entries_[it->second];
  }
  const DirEntry* best = nullptr;
  auto range = by_folded_.equal_range(folded);
  for (auto it = range.first; it != range.second; ++it) {
    const DirEntry& e = entries_[it->second];
    if (best == nullptr || e.host_name < best->host_name) best = &e;
  }
  return best;
}

const std::vector<std::uint32_t>& Listing::sorted() const {
  if (!sorted_valid_) {
    sorted_.clear();
    sorted_.reserve(live_);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].alive && !entries_[i].dos_name.empty()) sorted_.push_back(i);
    }
    std::sort(sorted_.begin(), sorted_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return entries_[a].dos_name < entries_[b].dos_name;
    });
    sorted_valid_ = true;
  }
  return sorted_;
}

bool DirCache::Stamp::operator==(const Stamp& other) const {
  return dev == other.dev && ino == other.ino && mtime.tv_sec == other.mtime.tv_sec &&
         mtime.tv_nsec == other.mtime.tv_nsec && ctime.tv_sec == other.ctime.tv_sec &&
         ctime.tv_nsec == other.ctime.tv_nsec;
}

DirCache::Stamp DirCache::stamp_of(const struct stat& st) {
  Stamp stamp;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.mtime = st.st_mtim;
  stamp.ctime = st.st_ctim;
  return stamp;
}

bool DirCache::read(const std::string& path, Slot& slot, int& err) {
  struct timespec started {};
  clock_gettime(CLOCK_REALTIME, &started);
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
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    err = errno;
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) {
    err = read_error;
    return false;
  }
  slot.listing = std::make_shared<Listing>(std::move(names));
  slot.stamp = stamp_of(st);
  std::int64_t newest = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
  slot.racy = newest + kRacyWindowNs > nanoseconds(started);
  return true;
}

std::shared_ptr<const Listing> DirCache::get(const std::string& path, int& err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    err = errno;
    slots_.erase(path);
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    slots_.erase(path);
    return nullptr;
  }
  auto found = slots_.find(path);
  if (found != slots_.end() && !found->second.racy && found->second.stamp == stamp_of(st)) {
    found->second.last_use = ++clock_;
    return found->second.listing;
  }
  Slot slot;
  if (!read(path, slot, err)) {
    slots_.erase(path);
    return nullptr;
  }
  slot.last_use = ++clock_;
  std::shared_ptr<const Listing> listing = slot.listing;
  slots_[path] = std::move(slot);
  evict();
  return listing;
}

void DirCache::changed(const std::string& dir, const std::string& host_name, bool add) {
  auto found = slots_.find(dir);
  if (found == slots_.end()) return;
  Slot& slot = found->second;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    slots_.erase(found);
    return;
  }
  // A search may still walk the listing as it stood: change a copy.
  if (slot.listing.use_count() > 1) slot.listing = std::make_shared<Listing>(*slot.listing);
  if (add) {
    slot.listing->add(host_name);
  } else {
    slot.listing->remove(host_name);
  }
  slot.stamp = stamp_of(st);
  slot.racy = false;
}

void DirCache::added(const std::string& dir, const std::string& host_name) {
  changed(dir, host_name, true);
}

void DirCache::removed(const std::string& dir, const std::string& host_name) {
  changed(dir, host_name, false);
}

void DirCache::forget(const std::string& dir) { slots_.erase(dir); }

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
    slots_.erase(oldest);
  }
}

}  // namespace velta::host
