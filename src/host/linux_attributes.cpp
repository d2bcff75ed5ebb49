// Attribute words by name, and stamps by handle.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "host/dos_attrib.h"
#include "host/dos_time.h"
#include "host/errno_map.h"
#include "host/file_checks.h"
#include "host/linux_host_impl.h"
#include "host/password.h"

namespace velta::host {

// Mode 0 answers the word itself and mode 1 answers 0 once it is set; both answer failures
// negated.
std::int16_t LinuxHost::attributes(const char* name, std::uint16_t attrib, std::uint8_t mode) {
  begin_request();
  if (mode > 1) return -ERR_INVALID_FUNCTION;
  ResolvedName r;
  // The attribute word set after a copy's close reaches the file its create made.
  NameUse use;
  use.destination = mode == 1;
  use.created = mode == 1 ? create_rule() : nullptr;
  use.found = &last_found_;
  if (std::int16_t err = drives_.resolve(name, r, use); err < 0) return err;
  // A device reads as a word of 0 and refuses to be given one.
  if (r.device != Device::None) return mode == 0 ? 0 : -ERR_ACCESS_DENIED;
  if (!r.exists()) return -ERR_FILE_NOT_FOUND;
  const AtName at = r.at();
  struct stat st {};
  if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) return dos_failure(errno);
  const std::string& leaf = r.names_dir ? r.leaf : r.host_name;
  if (mode == 0) {
    return static_cast<std::int16_t>(get_dos_attributes(at, st, leaf.c_str()));
  }
  if (is_no_file(st)) return -ERR_ACCESS_DENIED;
  // Asked only before a change: mode 0 has returned by now without it.
  if (std::int16_t pw = check_password(at, r.password.c_str()); pw < 0) return pw;
  std::int16_t result = set_dos_attributes(at, st, attrib);
  // A positive result also becomes 0, so it cannot be taken for an attribute word.
  return result < 0 ? result : 0;
}

std::int16_t LinuxHost::file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                                  std::uint16_t& date) {
  check_break();
  OpenHandle* h = handle_of(handle);
  // The handle is judged before mode, so a bad handle with a bad mode answers ERR_INVALID_HANDLE.
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  if (mode > 1) return -ERR_INVALID_FUNCTION;
  if (h->kind != HandleKind::File) {
    // A device has no stamp of its own: it reads as the present moment.
    if (mode == 0) {
      DosStamp now = dos_stamp(std::time(nullptr));
      time = now.time;
      date = now.date;
    }
    // Setting a device's stamp succeeds without effect.
    return 0;
  }
  if (mode == 0) {
    // The handle's own stamp wins over the file's modification time while stamp_known is true.
    std::int64_t seconds = h->stamp;
    if (!h->stamp_known) {
      struct stat st {};
      if (::fstat(h->fd, &st) != 0) return dos_failure(errno);
      seconds = st.st_mtim.tv_sec;
    }
    DosStamp stamp = dos_stamp(seconds);
    time = stamp.time;
    date = stamp.date;
    return 0;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; the tv_sec beside it is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = host_time({time, date});
  times[1].tv_nsec = 0;
  if (::futimens(h->fd, times) != 0) return dos_failure(errno);
  // Reached only after futimens succeeded, so a failed call leaves the handle's stamp as it was.
  h->stamp = times[1].tv_sec;
  return 0;
}

}  // namespace velta::host
