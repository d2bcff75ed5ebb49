// Searches of the Linux host: find first and find next.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/dos_attrib.h"
#include "host/dos_time.h"
#include "host/errno_map.h"
#include "host/fd_io.h"
#include "host/linux_host_impl.h"
#include "host/wildcard.h"

namespace velta::host {

namespace {

// The reserved bytes of a search record: a mark and the id of the search.
constexpr std::uint8_t kMark[2] = {'V', 'S'};
constexpr std::size_t kIdOffset = 2;
// Then a mark and the serial of the entry last delivered in the record.
constexpr std::uint8_t kFoundMark[2] = {'V', 'F'};
constexpr std::size_t kFoundMarkOffset = 10;
constexpr std::size_t kFoundOffset = 12;
static_assert(kFoundOffset + 8 <= FIND_RESERVED_SIZE);
// Searches that are left unfinished are dropped, the least recently used
// first, beyond this many.
constexpr std::size_t kMaxLiveSearches = 64;

void put16(FindRecord& record, std::size_t offset, std::uint16_t value) {
  record.bytes[offset] = static_cast<std::uint8_t>(value);
  record.bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(FindRecord& record, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    record.bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void fill(FindRecord& record, std::uint16_t attrib, DosStamp stamp, std::uint64_t size,
          std::string_view name) {
  record.bytes[FIND_ATTR_OFFSET] = static_cast<std::uint8_t>(attrib);
  put16(record, FIND_TIME_OFFSET, stamp.time);
  put16(record, FIND_DATE_OFFSET, stamp.date);
  put32(record, FIND_SIZE_OFFSET,
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX)));
  std::memset(record.bytes + FIND_NAME_OFFSET, 0, FIND_NAME_SIZE);
  std::memcpy(record.bytes + FIND_NAME_OFFSET, name.data(),
              std::min(name.size(), FIND_NAME_SIZE - 1));
}

void set_id(FindRecord& record, std::uint64_t id) {
  std::memset(record.bytes, 0, kFoundMarkOffset);
  if (id == 0) return;
  std::memcpy(record.bytes, kMark, sizeof kMark);
  for (int i = 0; i < 8; ++i) {
    record.bytes[kIdOffset + i] = static_cast<std::uint8_t>(id >> (8 * i));
  }
}

std::uint64_t id_of(const FindRecord& record) {
  if (std::memcmp(record.bytes, kMark, sizeof kMark) != 0) return 0;
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) {
    id |= static_cast<std::uint64_t>(record.bytes[kIdOffset + i]) << (8 * i);
  }
  return id;
}

void set_found(FindRecord& record, std::uint64_t serial) {
  std::memcpy(record.bytes + kFoundMarkOffset, kFoundMark, sizeof kFoundMark);
  for (int i = 0; i < 8; ++i) {
    record.bytes[kFoundOffset + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  }
}

}  // namespace

std::uint64_t found_serial_of(const FindRecord& record) {
  if (std::memcmp(record.bytes + kFoundMarkOffset, kFoundMark, sizeof kFoundMark) != 0) return 0;
  std::uint64_t serial = 0;
  for (int i = 0; i < 8; ++i) {
    serial |= static_cast<std::uint64_t>(record.bytes[kFoundOffset + i]) << (8 * i);
  }
  return serial;
}

namespace {

bool matches(const Search& search, std::uint32_t entry) {
  const Listing& listing = *search.listing;
  // Most entries a pattern finds it finds by their Linux names: the DOS name
  // is made only when that fails.
  if (linux_name_match(search.pattern, listing.host_name(entry))) return true;
  return entry_matches(search.pattern, listing.host_name(entry), listing.dos_name(entry));
}

// Moves the search to its next matching entry, or to its end.
void advance(Search& search) {
  if (!search.wildcards) return;
  const std::vector<std::uint32_t>& order = search.listing->sorted();
  while (search.next < order.size() && !matches(search, order[search.next])) ++search.next;
}

bool at_end(const Search& search) {
  if (!search.wildcards) return search.next > 0 || search.only == Listing::kNoEntry;
  return search.next >= search.listing->sorted().size();
}

std::uint32_t take_next(Search& search) {
  if (!search.wildcards) {
    search.next = 1;
    return search.only;
  }
  std::uint32_t entry = search.listing->sorted()[search.next++];
  advance(search);
  return entry;
}

}  // namespace

bool LinuxHost::deliver(Search& search, FindRecord& record) {
  AtName at;
  at.dir = search.dir_fd != nullptr ? search.dir_fd->fd() : AT_FDCWD;
  at.path = search.dir;
  if (at.path.back() != '/') at.path.push_back('/');
  const std::size_t base = at.path.size();
  while (!at_end(search)) {
    const std::uint32_t entry = take_next(search);
    const std::string_view host_name = search.listing->host_name(entry);
    at.path.resize(base);
    at.path += host_name;
    at.name = at.dir == AT_FDCWD ? at.path : std::string(host_name);
    // An entry gone since find first, or one that cannot be examined, is
    // passed over; so are directories, and what is no file at all (a FIFO,
    // a socket, a device node), which a name without wildcards is refused.
    // The look is the one an open takes, so that an open of the entry right
    // after can take it as its own.
    Look look;
    struct stat& st = look.st;
    if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      look.link = true;
      if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      if (!search.wildcards) search.refused = true;
      continue;
    }
    // Where a later open can trust what this read, it also tells whether
    // the file carries a password.
    EntryWord word;
    if (search.ctime_moves) {
      word = get_entry_word(at, st, at.path.c_str() + base);
    } else {
      word.attrib = get_dos_attributes(at, st, at.path.c_str() + base);
    }
    const std::uint16_t attrib = word.attrib;
    if ((attrib & ATTR_HIDDEN) && !(search.attrib & ATTR_HIDDEN)) continue;
    if ((attrib & ATTR_SYSTEM) && !(search.attrib & ATTR_SYSTEM)) continue;
    std::string dos_name = search.listing->dos_name(entry);
    fill(record, attrib, dos_stamp(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size),
         dos_name);
    last_found_ = {search.dir, dos_name};
    note_found(search, entry, std::move(dos_name), look, word, record);
    return true;
  }
  return false;
}

void LinuxHost::note_found(const Search& search, std::uint32_t entry, std::string dos_name,
                           const Look& look, const EntryWord& word, FindRecord& record) {
  const std::uint64_t serial = ++found_serial_;
  FoundEntry& found = found_[serial % kFoundKept];
  found.serial = serial;
  found.dir = search.dir;
  found.dir_fd = search.dir_fd;
  found.host_name.assign(search.listing->host_name(entry));
  found.dos_name = std::move(dos_name);
  found.look = look;
  found.attrib = word.attrib;
  found.no_password = word.no_password;
  found.ctime_moves = search.ctime_moves && look.st.st_dev == search.ctime_dev;
  found.moment = outside_moments();
  set_found(record, serial);
}

void LinuxHost::keep_search(Search search, FindRecord& record) {
  if (at_end(search)) {
    set_id(record, 0);
    return;
  }
  while (searches_.size() >= kMaxLiveSearches) {
    auto oldest = searches_.begin();
    for (auto it = searches_.begin(); it != searches_.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    searches_.erase(oldest);
  }
  std::uint64_t id = next_search_id_++;
  search.last_use = ++search_clock_;
  searches_.emplace(id, std::move(search));
  set_id(record, id);
}

std::int16_t LinuxHost::find_first(const char* pattern, std::uint16_t attrib, FindRecord& record) {
  begin_request();
  std::memset(record.bytes, 0, FIND_RECORD_SIZE);
  ResolvedName r;
  // A name without wildcards is looked up as any name is.
  std::int16_t resolved = drives_.resolve(pattern, r);
  drives_.source_searched();
  if (resolved < 0) return resolved;
  if (r.device != Device::None) {
    // A device is found under its own name, as the present moment.
    fill(record, 0, dos_stamp(std::time(nullptr)), 0, r.component);
    return 0;
  }
  if (r.names_dir || r.component.empty()) return -ERR_FILE_NOT_FOUND;
  int err = 0;
  Search search;
  search.listing = drives_.listing(r.dir, err, &search.dir_fd);
  if (!search.listing) return dos_failure(err, false);
  search.dir = r.dir;
  search.attrib = attrib;
  search.ctime_moves = search.dir_fd != nullptr &&
                       change_time_moves_on_each_change(search.dir_fd->fd(), search.ctime_dev);
  search.wildcards = has_wildcards(r.component);
  if (search.wildcards) {
    search.pattern = r.component;
    advance(search);
  } else if (!r.host_name.empty()) {
    search.only = search.listing->find_exact(r.host_name);
  }
  if (!deliver(search, record)) {
    return search.refused ? -ERR_ACCESS_DENIED : -ERR_FILE_NOT_FOUND;
  }
  keep_search(std::move(search), record);
  return 0;
}

std::int16_t LinuxHost::find_next(FindRecord& record) {
  check_break();
  std::uint64_t id = id_of(record);
  auto found = id == 0 ? searches_.end() : searches_.find(id);
  if (found == searches_.end()) return -ERR_NO_MORE_FILES;
  Search& search = found->second;
  search.last_use = ++search_clock_;
  bool more = deliver(search, record);
  // The id stays in the record; the search ends with its last match.
  if (!more || at_end(search)) searches_.erase(found);
  if (!more) {
    set_id(record, 0);
    return -ERR_NO_MORE_FILES;
  }
  return 0;
}

}  // namespace velta::host
