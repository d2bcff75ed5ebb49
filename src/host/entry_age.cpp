/*
 * Takes an entry's inode number and birth time from one statx, then lets a stored creation time
 * win over that birth time.
 */
#include "host/entry_age.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "host/dos_attrib.h"

namespace velta::host {

bool read_entry_age(int dir_fd, const std::string& path, std::string_view name, EntryAge& age) {
  const std::string entry(name);
  struct statx sx {};
  if (::statx(dir_fd, entry.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME | STATX_INO,
              &sx) != 0) {
    return false;
  }
  age = EntryAge{};
  age.inode = sx.stx_ino;
  const AtName at{dir_fd, entry, path + (!path.empty() && path.back() == '/' ? "" : "/") + entry};
  if (stored_creation_time(at, age.seconds, age.nanoseconds)) return true;
  // The mask must be tested: asking for STATX_BTIME does not make every file system supply it.
  if (sx.stx_mask & STATX_BTIME) {
    age.seconds = sx.stx_btime.tv_sec;
    age.nanoseconds = sx.stx_btime.tv_nsec;
  }
  return true;
}

}  // namespace velta::host
