// The requests by handle: what a request by name asks again of a file that
// is already open (or was just found) is asked of that file instead, so
// that the name is not looked up again and cannot reach another file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/dos_attrib.h"
#include "host/dos_names.h"
#include "host/dos_time.h"
#include "host/errno_map.h"
#include "host/fd_io.h"
#include "host/file_checks.h"
#include "host/linux_host_impl.h"

namespace velta::host {

namespace {

constexpr std::int16_t kErrInvalidAccess = 12;

// A handle of an ordinary file, which the requests by handle serve.
bool is_file(const OpenHandle* h) {
  return h != nullptr && h->kind == HandleKind::File && h->regular;
}

}  // namespace

const FoundEntry* LinuxHost::found_entry(const FindRecord& record) const {
  const std::uint64_t serial = found_serial_of(record);
  for (const FoundEntry& f : found_) {
    if (serial != 0 && f.serial == serial) return &f;
  }
  return nullptr;
}

std::int16_t LinuxHost::open_found(const FindRecord& record, std::uint8_t mode) {
  check_break();
  const FoundEntry* found = found_entry(record);
  if (found == nullptr) return -ERR_INVALID_FUNCTION;
  const std::uint8_t access = mode & 0x07;
  const std::uint8_t sharing = (mode >> 4) & 0x07;
  if (access > 2 || sharing > SHARE_DENY_NONE || (mode & 0x08) != 0) return -kErrInvalidAccess;
  const bool readable = access != 1;
  const bool writable = access != 0;
  if (!writable) last_source_.valid = false;
  if (free_handle() < 0) return -ERR_TOO_MANY_OPEN_FILES;
  ResolvedName r;
  r.dir = found->dir;
  r.dir_fd = found->dir_fd;
  r.host_name = found->host_name;
  r.component = found->dos_name;
  std::int16_t result = open_existing(r, readable, writable, sharing, found);
  // The search's look no longer holds: the entry is looked at again.
  if (result == kNameMoved) result = open_existing(r, readable, writable, sharing);
  if (result >= 0 && !writable && found->serial == found_serial_) last_found_.opened = true;
  // Another user renamed or deleted the entry since the search: the open
  // by name finds what the name leads to now.
  return result == kNameMoved ? -ERR_INVALID_FUNCTION : result;
}

std::int16_t LinuxHost::same_handles(std::int16_t first, std::int16_t second) {
  check_break();
  const OpenHandle* a = handle_of(first);
  const OpenHandle* b = handle_of(second);
  if (a == nullptr || b == nullptr) return -ERR_INVALID_HANDLE;
  if (!is_file(a) || !is_file(b)) return -ERR_INVALID_FUNCTION;
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a->fd, &sa) != 0 || ::fstat(b->fd, &sb) != 0) return dos_failure(errno);
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

std::int16_t LinuxHost::found_is_open(const FindRecord& record, std::int16_t handle) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  const FoundEntry* found = found_entry(record);
  if (found == nullptr || !is_file(h)) return -ERR_INVALID_FUNCTION;
  // A new file is known by its descriptor, asked once: its inode stays.
  if (!h->identity_known) {
    struct stat st {};
    if (::fstat(h->fd, &st) != 0) return dos_failure(errno);
    note_identity(*h, st);
  }
  // The look of the delivery: through a link, the file it led to.
  const struct stat& st = found->look.st;
  return st.st_dev == h->dev && st.st_ino == h->ino ? 1 : 0;
}

std::int16_t LinuxHost::handle_attributes(std::int16_t handle, std::uint16_t attrib,
                                          std::uint8_t mode) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  if (mode > 1) return -ERR_INVALID_FUNCTION;
  if (!is_file(h)) return -ERR_INVALID_FUNCTION;
  // The word its open knew, asked for before anything outside came between.
  const bool known = h->attrib_known && h->known_moment == outside_moments();
  h->attrib_known = false;
  if (mode == 0 && known) return static_cast<std::int16_t>(h->known_attrib);
  struct stat st {};
  if (::fstat(h->fd, &st) != 0) return dos_failure(errno);
  if (mode == 0)
    return static_cast<std::int16_t>(get_dos_attributes_of(h->fd, st, h->entry.c_str()));
  h->own_word = {};
  // The handle's open or create passed the password check already.
  const std::int16_t result = set_dos_attributes_of(h->fd, st, attrib, h->entry.c_str());
  if (result < 0) return result;
  // The word is taken as given: the close adds nothing to it.
  h->archive_stored = true;
  return 0;
}

std::int16_t LinuxHost::finish_copy(std::int16_t handle, bool stamp, std::uint16_t time,
                                    std::uint16_t date, std::int32_t attrib) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  if (!is_file(h)) return -ERR_INVALID_FUNCTION;
  // The stamp and the word are set as far as they can be, as by name; the
  // close decides whether the copy stands.
  if (stamp) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = host_time({time, date});
    times[1].tv_nsec = 0;
    (void)::futimens(h->fd, times);
  }
  // What close does, before the word is set: the archive bit of a changed
  // file, which the word then replaces.
  if (h->changed && !h->archive_stored) mark_archive_of(h->fd);
  h->archive_stored = true;
  // A new file whose create left it as the word asks needs no look at it:
  // another user's change to its word meanwhile comes after this copy.
  const bool shown = attrib >= 0 && new_file_shows(h->own_word, static_cast<std::uint16_t>(attrib));
  struct stat st {};
  if (attrib >= 0 && !shown && ::fstat(h->fd, &st) == 0) {
    set_dos_attributes_of(h->fd, st, static_cast<std::uint16_t>(attrib), h->entry.c_str());
  }
  // No break between the word and the close: a copy given its word is whole.
  return close_entry(handle);
}

}  // namespace velta::host
