// Opens of existing files, as sources and for appending.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/case_fold.h"
#include "host/dos_attrib.h"
#include "host/errno_map.h"
#include "host/fd_io.h"
#include "host/file_checks.h"
#include "host/linux_host_impl.h"
#include "host/password.h"
#include "host/sharing.h"

namespace velta::host {

namespace {

constexpr std::int16_t kErrInvalidAccess = 12;

// Every change of a file's word (the stored attribute, the mode, the other
// extended attributes) moves its change time: where it moves at each
// change, the same time in st as at the search's look means what the search
// read after that look still holds.
bool unchanged_since_search(const FoundEntry* found, const struct stat& st) {
  return found != nullptr && found->ctime_moves && has_fine_change_time(st) &&
         same_change_time(st, found->look.st);
}

}  // namespace

void LinuxHost::note_source(std::int16_t handle) {
  const OpenHandle* h = handle_of(handle);
  if (h == nullptr) return;
  last_source_.valid = true;
  last_source_.rule = {std::string(), h->opened_as, h->entry};
  last_source_.mode = h->mode;
}

std::int16_t LinuxHost::open(const char* name, std::uint8_t mode) {
  std::uint8_t access = mode & 0x07;
  std::uint8_t sharing = (mode >> 4) & 0x07;
  bool readable = access != 1;
  bool writable = access != 0;
  // A name derived from a pattern is derived from the source before.
  const LastSource before = last_source_;
  NameUse use;
  use.destination = writable;
  use.derived_from = before.valid ? &before.rule : nullptr;
  use.found = last_found_.opened ? nullptr : &last_found_;
  // Every open to read is the command's next source; a device is none.
  if (!writable) last_source_.valid = false;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Each attempt takes the directories afresh.
    begin_request();
    if (access > 2 || sharing > SHARE_DENY_NONE || (mode & 0x08) != 0) return -kErrInvalidAccess;
    ResolvedName r;
    if (std::int16_t err = drives_.resolve(name, r, use); err < 0) return err;
    if (r.device != Device::None) return open_device(r, readable, writable);
    if (r.names_dir) return -ERR_ACCESS_DENIED;
    if (!r.exists()) return -ERR_FILE_NOT_FOUND;
    if (free_handle() < 0) return -ERR_TOO_MANY_OPEN_FILES;
    std::int16_t result = open_existing(r, readable, writable, sharing);
    if (result == kNameMoved) continue;
    if (result >= 0 && !writable && use.found != nullptr && r.dir == last_found_.dir &&
        fold_equal(r.component, last_found_.dos_name)) {
      last_found_.opened = true;
    }
    return result;
  }
  return -ERR_ACCESS_DENIED;
}

std::int16_t LinuxHost::open_existing(const ResolvedName& r, bool readable, bool writable,
                                      std::uint8_t sharing, const FoundEntry* found) {
  const AtName at = r.at();
  const int flags = open_flags(readable, writable);
  // The look a search took at the entry serves while nothing outside the
  // program came between: only its own steps lie between the two.
  const Look* look =
      found != nullptr && found->moment == outside_moments() ? &found->look : nullptr;
  Opened o;
  switch (open_regular(at, flags, o, look)) {
    case Reached::Open:
      break;
    case Reached::NoFile:
      return -ERR_ACCESS_DENIED;
    case Reached::Moved:
      return kNameMoved;
    case Reached::Failed: {
      // A name gone meanwhile is looked up again. A read-only file or a
      // password refuse as they would have before the open was tried.
      if (o.err == ENOENT && !o.link) return kNameMoved;
      struct stat st {};
      if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) return dos_failure(o.err);
      if (writable && (get_dos_attributes(at, st, r.host_name.c_str()) & ATTR_READ_ONLY)) {
        return -ERR_ACCESS_DENIED;
      }
      if (std::int16_t pw = check_password(at, r.password.c_str()); pw < 0) return pw;
      return dos_failure(o.err);
    }
  }
  // What the file is, from the open itself: its fstat, and the stored
  // attributes and password read through the descriptor.
  const int fd = o.fd;
  const struct stat& st = o.st;
  // The search read the names of the file's extended attributes after its
  // look: none of them a password, and none come since.
  const bool no_password = unchanged_since_search(found, st) && found->no_password;
  std::int16_t refused = 0;
  if (writable && (get_dos_attributes_of(fd, st, r.host_name.c_str()) & ATTR_READ_ONLY)) {
    refused = -ERR_ACCESS_DENIED;
  } else if (std::int16_t pw = no_password ? 0 : check_password_of(fd, r.password.c_str());
             pw < 0) {
    refused = pw;
  } else if (share_open(fd, access_of(readable, writable), sharing, flags) != 0) {
    refused = -ERR_ACCESS_DENIED;
  }
  // A file deleted or renamed by another user between the open and the
  // locks is not the one the name leads to now: this open comes after that.
  // Otherwise the name's stat is the file as the locks found it: another
  // user's copy may have written it over in place, or appended to it,
  // between the look and the locks.
  struct stat locked {};
  if (!still_named_as(st, at, locked)) refused = kNameMoved;
  if (refused < 0) {
    ::close(fd);
    return refused;
  }
  OpenHandle h = file_handle(fd, readable, writable);
  // The word the search read after its look is still the file's after the
  // locks.
  if (!writable && unchanged_since_search(found, locked)) {
    h.attrib_known = true;
    h.known_attrib = found->attrib;
    h.known_moment = outside_moments();
  }
  if (writable) {
    // What its writes cover of the content is kept aside until the handle
    // closes, so that a discard can put the file back.
    h.kept.size = locked.st_size;
    h.dir_hold = r.dir_fd;
    h.at = at;
  }
  note_file_stat(h, st);
  h.entry = r.host_name;
  if (!writable) h.opened_as = fold_name(r.component);
  std::int16_t handle = install(std::move(h));
  if (!writable) note_source(handle);
  if (!writable) progress_.start(handle, r.component, static_cast<std::uint64_t>(locked.st_size));
  return handle;
}

}  // namespace velta::host
