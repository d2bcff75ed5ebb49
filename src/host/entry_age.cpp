#include "host/entry_age.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace velta::host {

bool read_entry_age(int dir_fd, std::string_view name, EntryAge& age) {
  const std::string path(name);
  struct statx sx {};
  if (::statx(dir_fd, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME | STATX_INO,
              &sx) != 0) {
    return false;
  }
  age = EntryAge{};
  if (sx.stx_mask & STATX_BTIME) {
    age.seconds = sx.stx_btime.tv_sec;
    age.nanoseconds = sx.stx_btime.tv_nsec;
  }
  age.inode = sx.stx_ino;
  return true;
}

}  // namespace velta::host
