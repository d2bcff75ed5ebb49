// Deletes: only a file that no other open holds, and only while its name leads to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/dos_attrib.h"
#include "host/errno_map.h"
#include "host/file_checks.h"
#include "host/linux_host_impl.h"
#include "host/password.h"
#include "host/sharing.h"

namespace velta::host {

std::int16_t LinuxHost::remove(const char* name) {
  begin_request();
  ResolvedName r;
  // A failed copy's delete reaches the file its create made.
  NameUse use;
  use.destination = true;
  use.created = create_rule();
  if (std::int16_t err = drives_.resolve(name, r, use); err < 0) return err;
  if (r.device != Device::None || r.names_dir) return -ERR_ACCESS_DENIED;
  if (!r.exists()) return -ERR_FILE_NOT_FOUND;
  const AtName at = r.at();
  struct stat st {};
  if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) return dos_failure(errno);
  if (!S_ISREG(st.st_mode)) return -ERR_ACCESS_DENIED;
  if (get_dos_attributes(at, st, r.host_name.c_str()) & ATTR_READ_ONLY) {
    return -ERR_ACCESS_DENIED;
  }
  if (std::int16_t pw = check_password(at, r.password.c_str()); pw < 0) return pw;
  // The probe's claim keeps every other open away until this descriptor
  // closes, so it stays open across the unlink: no open can slip in between.
  // A file whose sharing state cannot be checked is not deleted: a probe
  // that cannot open it is the answer.
  const int probe_flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(at.dir, at.name.c_str(), O_RDONLY | probe_flags);
  if (fd < 0 && errno == EACCES) fd = ::openat(at.dir, at.name.c_str(), O_WRONLY | probe_flags);
  if (fd < 0) return dos_failure(errno);
  if (share_probe_unused(fd) != 0) {
    ::close(fd);
    return -ERR_SHARING_VIOLATION;
  }
  // What is unlinked is the name; it must still lead to the file probed. A
  // file that another user put under the name meanwhile is not the one meant.
  if (!still_named(fd, at)) {
    ::close(fd);
    return -ERR_FILE_NOT_FOUND;
  }
  const int unlinked = ::unlinkat(at.dir, at.name.c_str(), 0);
  const int unlink_errno = errno;
  ::close(fd);
  if (unlinked != 0) return dos_failure(unlink_errno);
  cache_.removed(r.dir, r.host_name);
  return 0;
}

}  // namespace velta::host
