#include "host/dos_attrib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "host/password.h"

namespace velta::host {

namespace {

constexpr char kAttrName[] = "user.DOSATTRIB";
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The bits this host keeps; every other stored bit is kept as it was.
constexpr std::uint32_t kManaged = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
// The bits a stored value never decides: they follow the file itself.
constexpr std::uint32_t kFromFile = ATTR_DIRECTORY | ATTR_VOLUME;

// Valid flags of the binary form.
constexpr std::uint32_t kValidAttrib = 0x01;
constexpr std::uint32_t kValidCreateTime = 0x10;

// Samba's values are at most a few dozen bytes; a longer one is not its.
constexpr std::size_t kValueMax = 256;
constexpr std::size_t kVersion5Size = 24;

// 100 ns units from 1601 to 1970.
constexpr std::int64_t kNtEpochSeconds = 11644473600LL;

struct Stored {
  bool present = false;
  std::uint32_t attrib = 0;
  bool has_create_time = false;
  std::uint64_t create_time = 0;
};

std::uint32_t load16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t load32(const unsigned char* p) { return load16(p) | (load16(p + 2) << 16); }
std::uint64_t load64(const unsigned char* p) {
  return load32(p) | (std::uint64_t{load32(p + 4)} << 32);
}
void store32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void store64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
constexpr std::size_t align(std::size_t offset, std::size_t to) {
  return (offset + to - 1) / to * to;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The old text form: "0x" and hex digits; what follows the digits is not
// looked at, as Samba's own reading does not.
bool parse_text(const unsigned char* text, std::size_t length, Stored& out) {
  if (length < 3 || text[0] != '0' || text[1] != 'x' || hex_value(text[2]) < 0) return false;
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < length && hex_value(text[i]) >= 0; ++i) {
    value = (value << 4) | static_cast<std::uint32_t>(hex_value(text[i]));
  }
  out.present = true;
  out.attrib = value;
  return true;
}

bool null_time(std::uint64_t t) { return t == 0 || t == ~std::uint64_t{0}; }

// A stored value by Samba's rule: the NUL-terminated string at the start is
// the old text form when nothing follows it, otherwise a version number and
// a level (aligned to 2 from the start of the value) and the version's
// fields (aligned to 4).
bool parse_value(const unsigned char* value, std::size_t size, Stored& out) {
  const void* nul = std::memchr(value, 0, size);
  const std::size_t text_length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - value)
                     : size;
  std::size_t offset = nul != nullptr ? text_length + 1 : size;
  if (offset >= size) return parse_text(value, text_length, out);

  offset = align(offset, 2);
  if (offset + 4 > size) return false;
  const std::uint32_t version = load16(value + offset);
  if (load16(value + offset + 2) != version) return false;
  offset = align(offset + 4, 4);

  std::size_t time_at;  // the creation time, counted from the valid flags
  std::size_t fields;
  switch (version) {
    case 3:  // flags, attributes, EA size, size, allocation size, creation time
      // and one more time, which Samba insists on finding too.
      time_at = 28;
      fields = 44;
      break;
    case 4:  // flags, attributes, itime, creation time
      time_at = 16;
      fields = 24;
      break;
    case 5:  // flags, attributes, creation time
      time_at = 8;
      fields = 16;
      break;
    default:
      return false;
  }
  if (offset + fields > size) return false;
  const unsigned char* body = value + offset;
  const std::uint32_t valid = load32(body);
  out.present = true;
  // Samba takes the attributes whatever the valid flags say.
  out.attrib = load32(body + 4);
  const std::uint64_t create_time = load64(body + time_at);
  out.has_create_time = (valid & kValidCreateTime) != 0 && !null_time(create_time);
  out.create_time = out.has_create_time ? create_time : 0;
  return true;
}

enum class Support { Yes, No };

// Reads the stored value of the file at at, or of the one open at fd when
// fd is not negative; raw/raw_size receive its bytes (empty when none).
Support read_stored(const AtName* at, int fd, Stored& stored, unsigned char (&raw)[kValueMax],
                    std::size_t& raw_size) {
  stored = Stored{};
  raw_size = 0;
  ssize_t n = fd >= 0 ? ::fgetxattr(fd, kAttrName, raw, sizeof raw)
                      : get_xattr(*at, kAttrName, raw, sizeof raw);
  if (n < 0) return errno == ENOTSUP ? Support::No : Support::Yes;
  raw_size = static_cast<std::size_t>(n);
  if (!parse_value(raw, raw_size, stored)) stored = Stored{};
  return Support::Yes;
}

const char* last_component(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// What a file shows without stored attributes, read-only aside.
std::uint32_t unstored_attrib(const struct stat& st, const char* name) {
  std::uint32_t attrib = S_ISREG(st.st_mode) ? ATTR_ARCHIVE : 0;
  if (name != nullptr && name[0] == '.') attrib |= ATTR_HIDDEN;
  return attrib;
}

// The birth time of a statx answer, as NTTIME; false when it has none.
bool birth_time_of(const struct statx& sx, std::uint64_t& nt) {
  if ((sx.stx_mask & STATX_BTIME) == 0) return false;
  const std::int64_t seconds = sx.stx_btime.tv_sec + kNtEpochSeconds;
  if (seconds < 0) return false;
  nt = static_cast<std::uint64_t>(seconds) * 10000000ULL + sx.stx_btime.tv_nsec / 100;
  return !null_time(nt);
}

// The birth time where the file system gives one, as NTTIME.
bool birth_time(int dirfd, const char* path, int flags, std::uint64_t& nt) {
  struct statx sx;
  if (::statx(dirfd, path, flags, STATX_BTIME, &sx) != 0) return false;
  return birth_time_of(sx, nt);
}

// Samba's version 5: an empty string and its padding, version 5, level 5,
// valid flags, attributes and the creation time.
void build_version5(std::uint32_t attrib, bool has_create_time, std::uint64_t create_time,
                    unsigned char (&out)[kVersion5Size]) {
  std::memset(out, 0, sizeof out);
  out[2] = 5;
  out[4] = 5;
  store32(out + 8, kValidAttrib | (has_create_time ? kValidCreateTime : 0));
  store32(out + 12, attrib);
  store64(out + 16, has_create_time ? create_time : 0);
}

}  // namespace

namespace {

// The word shown from what is stored and the stat.
std::uint16_t shown_attributes(const Stored& stored, const struct stat& st, const char* name) {
  std::uint32_t attrib = stored.present ? (stored.attrib & kManaged) : unstored_attrib(st, name);
  if ((st.st_mode & kWriteBits) == 0) attrib |= ATTR_READ_ONLY;
  if (S_ISDIR(st.st_mode)) attrib |= ATTR_DIRECTORY;
  return static_cast<std::uint16_t>(attrib);
}

std::uint16_t attributes_of(const AtName* at, int fd, const struct stat& st, const char* name) {
  Stored stored;
  unsigned char raw[kValueMax];
  std::size_t raw_size;
  read_stored(at, fd, stored, raw, raw_size);
  if (name == nullptr) name = at != nullptr ? last_component(at->path.c_str()) : "";
  return shown_attributes(stored, st, name);
}

std::uint16_t attributes_of_unstored(const struct stat& st, const char* name) {
  return shown_attributes(Stored{}, st, name);
}

// True when the list of names (each ending in a NUL) holds name.
bool lists(const char* list, std::size_t size, const char* name) {
  const std::size_t length = std::strlen(name);
  for (std::size_t at = 0; at < size;) {
    const char* entry = list + at;
    const std::size_t entry_length = strnlen(entry, size - at);
    if (entry_length == length && std::memcmp(entry, name, length) == 0) return true;
    at += entry_length + 1;
  }
  return false;
}

}  // namespace

std::uint16_t get_dos_attributes(const AtName& at, const struct stat& st, const char* name) {
  return attributes_of(&at, -1, st, name);
}

EntryWord get_entry_word(const AtName& at, const struct stat& st, const char* name) {
  EntryWord word;
  char list[512];
  const ssize_t n = list_xattrs_at(at, list, sizeof list);
  if (n < 0) {
    word.attrib = attributes_of(&at, -1, st, name);
    return word;
  }
  const auto size = static_cast<std::size_t>(n);
  word.no_password = !lists(list, size, kPasswordAttr);
  word.attrib = lists(list, size, kAttrName) ? attributes_of(&at, -1, st, name)
                                             : attributes_of_unstored(st, name);
  return word;
}

std::uint16_t get_dos_attributes_of(int fd, const struct stat& st, const char* name) {
  return attributes_of(nullptr, fd, st, name);
}

namespace {

// Gives the file at at, or the one open at fd when fd is not negative, the
// attribute word; name is its own last component.
std::int16_t store_attributes(const AtName* at, int fd, const struct stat& st, std::uint16_t attrib,
                              const char* name) {
  Stored stored;
  unsigned char raw[kValueMax];
  std::size_t raw_size;
  const Support support = read_stored(at, fd, stored, raw, raw_size);

  const std::uint32_t unmanaged = stored.attrib & ~(kManaged | kFromFile);
  const std::uint32_t word =
      unmanaged | (attrib & kManaged) | (S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : 0);
  std::uint64_t create_time = stored.create_time;
  // A stored creation time is the one Samba's clients know; keep it.
  const bool has_create_time =
      stored.has_create_time || (fd >= 0 ? birth_time(fd, "", AT_EMPTY_PATH, create_time)
                                         : birth_time(at->dir, at->name.c_str(), 0, create_time));
  unsigned char value[kVersion5Size];
  build_version5(word, has_create_time, create_time, value);

  const mode_t mode = st.st_mode & 07777;
  mode_t target = mode;
  if (attrib & ATTR_READ_ONLY) {
    target &= ~kWriteBits;
  } else {
    target |= S_IWUSR;
  }
  auto set_value = [&] {
    return fd >= 0 ? ::fsetxattr(fd, kAttrName, value, sizeof value, 0)
                   : set_xattr(*at, kAttrName, value, sizeof value);
  };
  auto set_mode = [&](mode_t bits) {
    return fd >= 0 ? ::fchmod(fd, bits) : ::fchmodat(at->dir, at->name.c_str(), bits, 0);
  };

  bool stored_ok = support == Support::Yes;
  mode_t now = mode;
  const bool unchanged = raw_size == sizeof value && std::memcmp(raw, value, sizeof value) == 0;
  if (stored_ok && !unchanged) {
    // A user attribute can only be written to a file one may write to: when
    // the file is read-only to us, open it up for the moment.
    int rc = set_value();
    if (rc != 0 && errno == EACCES && (now & S_IWUSR) == 0 && set_mode(now | S_IWUSR) == 0) {
      now |= S_IWUSR;
      rc = set_value();
    }
    stored_ok = rc == 0;
  }
  if (now != target && set_mode(target) != 0) return -ERR_ACCESS_DENIED;
  if (stored_ok) return 0;
  // Nothing is lost when the file already shows what was asked for.
  const std::uint32_t shown = stored.present ? stored.attrib : unstored_attrib(st, name);
  const std::uint32_t kept = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
  return (attrib & kept) == (shown & kept) ? 0 : -ERR_ACCESS_DENIED;
}

}  // namespace

std::int16_t set_dos_attributes(const AtName& at, const struct stat& st, std::uint16_t attrib) {
  return store_attributes(&at, -1, st, attrib, last_component(at.path.c_str()));
}

std::int16_t set_dos_attributes_of(int fd, const struct stat& st, std::uint16_t attrib,
                                   const char* name) {
  return store_attributes(nullptr, fd, st, attrib, name);
}

NewFileWord note_new_file(int fd, const char* path) {
  NewFileWord word;
  std::uint64_t create_time = 0;
  bool has_create_time = false;
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MODE, &sx) == 0) {
    if (sx.stx_mask & STATX_MODE) word.mode = sx.stx_mode;
    has_create_time = birth_time_of(sx, create_time);
  }
  struct stat st {};
  st.st_mode = S_IFREG;
  word.attrib = static_cast<std::uint16_t>(unstored_attrib(st, last_component(path)));
  unsigned char value[kVersion5Size];
  build_version5(word.attrib, has_create_time, create_time, value);
  // Where it cannot be stored the file shows the same without it.
  word.stored = ::fsetxattr(fd, kAttrName, value, sizeof value, 0) == 0;
  return word;
}

bool new_file_shows(const NewFileWord& word, std::uint16_t attrib) {
  // What store_attributes would make of it: the managed bits as asked, and
  // a writable owner unless read-only is asked for.
  return word.stored && S_ISREG(word.mode) && (word.mode & S_IWUSR) != 0 &&
         (attrib & ATTR_READ_ONLY) == 0 && (attrib & kManaged) == word.attrib;
}

bool stored_creation_time(const AtName& at, std::int64_t& seconds, std::uint32_t& nanoseconds) {
  Stored stored;
  unsigned char raw[kValueMax];
  std::size_t raw_size;
  read_stored(&at, -1, stored, raw, raw_size);
  if (!stored.has_create_time) return false;
  constexpr std::uint64_t kTicks = 10000000ULL;  // of 100 ns in a second
  seconds = static_cast<std::int64_t>(stored.create_time / kTicks) - kNtEpochSeconds;
  nanoseconds = static_cast<std::uint32_t>(stored.create_time % kTicks) * 100;
  return true;
}

void keep_creation_time(int old_fd, const struct stat& st, int new_fd, const char* path) {
  Stored stored;
  unsigned char raw[kValueMax];
  std::size_t raw_size;
  if (read_stored(nullptr, old_fd, stored, raw, raw_size) == Support::No || stored.present) return;
  std::uint64_t create_time = 0;
  if (!birth_time(old_fd, "", AT_EMPTY_PATH, create_time)) return;
  unsigned char value[kVersion5Size];
  build_version5(unstored_attrib(st, last_component(path)), true, create_time, value);
  // Where it cannot be stored the new file is simply younger.
  (void)::fsetxattr(new_fd, kAttrName, value, sizeof value, 0);
}

void mark_archive_of(int fd) {
  Stored stored;
  unsigned char raw[kValueMax];
  std::size_t raw_size;
  if (read_stored(nullptr, fd, stored, raw, raw_size) == Support::No) return;
  if (!stored.present || (stored.attrib & ATTR_ARCHIVE) != 0) return;
  std::uint64_t create_time = stored.create_time;
  const bool has_create_time =
      stored.has_create_time || birth_time(fd, "", AT_EMPTY_PATH, create_time);
  unsigned char value[kVersion5Size];
  build_version5((stored.attrib & ~kFromFile) | ATTR_ARCHIVE, has_create_time, create_time, value);
  (void)::fsetxattr(fd, kAttrName, value, sizeof value, 0);
}

}  // namespace velta::host
