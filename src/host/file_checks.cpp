// What the opens, creates and deletes ask of a file and its name.
#include "host/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

namespace velta::host {

int open_flags(bool readable, bool writable) {
  int flags = readable && writable ? O_RDWR : writable ? O_WRONLY : O_RDONLY;
  // Never block on a FIFO or take a terminal as the controlling one.
  return flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

void clear_nonblock(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// True when the name still leads to the file open at fd: the same device and
// inode, and that file not deleted meanwhile.
bool still_named(int fd, const AtName& at) {
  struct stat by_fd {};
  struct stat by_name {};
  if (::fstat(fd, &by_fd) != 0 || by_fd.st_nlink == 0) return false;
  if (::fstatat(at.dir, at.name.c_str(), &by_name, 0) != 0) return false;
  return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

bool still_named_as(const struct stat& st, const AtName& at) {
  struct stat by_name {};
  return still_named_as(st, at, by_name);
}

bool still_named_as(const struct stat& st, const AtName& at, struct stat& by_name) {
  if (::fstatat(at.dir, at.name.c_str(), &by_name, 0) != 0) return false;
  return st.st_dev == by_name.st_dev && st.st_ino == by_name.st_ino;
}

namespace {

bool kernel_at_least(int major, int minor) {
  struct utsname u {};
  if (::uname(&u) != 0) return false;
  int have_major = 0;
  int have_minor = 0;
  if (std::sscanf(u.release, "%d.%d", &have_major, &have_minor) != 2) return false;
  return have_major > major || (have_major == major && have_minor >= minor);
}

}  // namespace

bool change_time_moves_on_each_change(int dir_fd, dev_t& dev) {
  static const bool fine_clock_kernel = kernel_at_least(6, 13);
  if (!fine_clock_kernel) return false;
  struct stat st {};
  struct statfs fs {};
  if (::fstat(dir_fd, &st) != 0 || ::fstatfs(dir_fd, &fs) != 0) return false;
  dev = st.st_dev;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext4 (and ext2 and ext3, whose times are whole seconds)
    case 0x58465342:  // XFS
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

Reached open_regular(const AtName& at, int flags, Opened& opened, const Look* look) {
  opened = Opened{};
  struct stat looked {};
  const char* name = at.name.c_str();
  if (look != nullptr) {
    looked = look->st;
    opened.link = look->link;
  } else if (::fstatat(at.dir, name, &looked, AT_SYMLINK_NOFOLLOW) != 0) {
    opened.err = errno;
    return Reached::Failed;
  }
  if (look == nullptr && S_ISLNK(looked.st_mode)) {
    opened.link = true;
    if (::fstatat(at.dir, name, &looked, 0) != 0) {
      opened.err = errno;
      return Reached::Failed;
    }
  }
  if (!S_ISREG(looked.st_mode)) return Reached::NoFile;
  // A name that was no link when looked at is opened only as what it was.
  opened.fd = ::openat(at.dir, name, flags | (opened.link ? 0 : O_NOFOLLOW));
  if (opened.fd < 0) {
    opened.err = errno;
    return opened.err == ELOOP && !opened.link ? Reached::Moved : Reached::Failed;
  }
  if (::fstat(opened.fd, &opened.st) != 0 || opened.st.st_dev != looked.st_dev ||
      opened.st.st_ino != looked.st_ino) {
    ::close(opened.fd);
    opened.fd = -1;
    return Reached::Moved;
  }
  return Reached::Open;
}

// True when the name is a symbolic link that leads nowhere.
bool is_dangling_link(const AtName& at) {
  struct stat st {};
  return ::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
         ::fstatat(at.dir, at.name.c_str(), &st, 0) != 0;
}

Access access_of(bool readable, bool writable) {
  if (readable && writable) return Access::ReadWrite;
  return writable ? Access::Write : Access::Read;
}

}  // namespace velta::host
