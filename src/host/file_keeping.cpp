// The old file kept until its replacement is whole, and what writes over an
// opened file cover kept aside until they are.
#include "host/file_keeping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "host/dos_attrib.h"

namespace velta::host {

namespace {

// The directory of at and the name in it, for the *at calls.
struct Place {
  int dir;
  std::string name;
  std::string dir_path;  // when dir is AT_FDCWD: the directory's path, with its '/'
};

Place place_of(const AtName& at) {
  if (at.dir != AT_FDCWD) return {at.dir, at.name, std::string()};
  const std::size_t slash = at.path.rfind('/');
  if (slash == std::string::npos) return {AT_FDCWD, at.path, std::string()};
  return {AT_FDCWD, at.path.substr(slash + 1), at.path.substr(0, slash + 1)};
}

// Copies count bytes from in at from_at to out at to_at: in the kernel where
// it can, else through a buffer. 0, or the errno.
int copy_bytes(int in, off_t from_at, int out, off_t to_at, off_t count) {
  bool kernel = true;
  std::vector<char> buffer;
  while (count > 0) {
    ssize_t n = -1;
    if (kernel) {
      n = ::copy_file_range(in, &from_at, out, &to_at, static_cast<std::size_t>(count), 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(1 << 16);
      const std::size_t want = count < static_cast<off_t>(buffer.size())
                                   ? static_cast<std::size_t>(count)
                                   : buffer.size();
      n = ::pread(in, buffer.data(), want, from_at);
      if (n > 0) {
        ssize_t put = 0;
        while (put < n) {
          ssize_t w =
              ::pwrite(out, buffer.data() + put, static_cast<std::size_t>(n - put), to_at + put);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) return w < 0 ? errno : ENOSPC;
          put += w;
        }
        from_at += n;
        to_at += n;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the content ended before what was to be copied
    count -= n;
  }
  return 0;
}

// Every extended attribute of from onto to. False when one that decides
// what the file is (the user's own ones: DOS attributes, password; access
// lists) cannot be given; the kernel's own namespaces are left to it.
bool copy_xattrs(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  if (size == 0) return true;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) return false;
  std::vector<char> value;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    const bool decides =
        std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.", 7) == 0;
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length >= 0) {
      value.resize(static_cast<std::size_t>(length) + 1);
      length = ::fgetxattr(from, name, value.data(), value.size());
    }
    if (length < 0 ||
        ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
      if (decides) return false;
    }
  }
  return true;
}

// A file of the program's own outside the user's directory, for content
// kept aside where that directory takes no unnamed file.
int open_scratch() { return ::open(P_tmpdir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600); }

// A name of the program's own for a file in the making, one no user picks.
std::string own_name() {
  static std::minstd_rand random(static_cast<unsigned>(::getpid()) ^
                                 static_cast<unsigned>(::time(nullptr)));
  char name[48];
  std::snprintf(name, sizeof name, ".velta-%08x%08x.tmp", static_cast<unsigned>(random()),
                static_cast<unsigned>(::getpid()));
  return name;
}

// An unnamed file where no file system around takes one: made beside the
// user's file and unlinked at once.
int open_unlinked_beside(const AtName& near) {
  AtName aside;
  const int fd = open_aside(near, O_RDWR | O_CLOEXEC, 0600, aside);
  if (fd >= 0) ::unlinkat(aside.dir, aside.name.c_str(), 0);
  return fd;
}

}  // namespace

int open_unnamed_in(const AtName& at, int flags, mode_t mode) {
  const Place p = place_of(at);
  if (p.dir != AT_FDCWD) return ::openat(p.dir, ".", flags | O_TMPFILE, mode);
  return ::open(p.dir_path.empty() ? "." : p.dir_path.c_str(), flags | O_TMPFILE, mode);
}

int link_unnamed(int fd, int dir, const char* name) {
  // Linking a descriptor takes a privilege; its /proc link takes none. A
  // process refused once is refused every time: it goes to /proc at once.
  static bool descriptor_refused = false;
  if (!descriptor_refused) {
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    descriptor_refused = true;
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

int open_aside(const AtName& at, int flags, mode_t mode, AtName& aside) {
  const Place p = place_of(at);
  const std::size_t slash = at.path.rfind('/');
  const std::string dir_path =
      slash == std::string::npos ? std::string() : at.path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = own_name();
    const std::string rel = p.dir_path + name;
    const int fd = ::openat(p.dir, rel.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0) aside = {p.dir, rel, dir_path + name};
    return fd;
  }
  errno = EEXIST;
  return -1;
}

int name_aside(const AtName& aside, const AtName& at) {
  if (::renameat2(aside.dir, aside.name.c_str(), at.dir, at.name.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without that rename: a second link, refused as well where
  // the name is taken, and the first one removed.
  if (::linkat(aside.dir, aside.name.c_str(), at.dir, at.name.c_str(), 0) != 0) {
    const int err = errno;
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS ? EOPNOTSUPP : err;
  }
  ::unlinkat(aside.dir, aside.name.c_str(), 0);
  return 0;
}

int make_replacement(int old_fd, const struct stat& st, const AtName& at) {
  // The name is one of several of the file: the others would keep the old one.
  if (st.st_nlink != 1) return -1;
  const uid_t user = ::geteuid();
  // Another owner's file: the new one could not be theirs.
  if (user != 0 && st.st_uid != user) return -1;
  const int fd = open_unnamed_in(at, O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOSPC || err == EDQUOT || err == EMFILE || err == ENFILE || err == ENOMEM) {
      return -2;
    }
    return -1;
  }
  bool same = st.st_uid == user && st.st_gid == ::getegid();
  if (!same) same = ::fchown(fd, st.st_uid, st.st_gid) == 0;
  // After the owner: a change of owner clears the set-id bits.
  if (same) same = ::fchmod(fd, st.st_mode & 07777) == 0;
  if (same) same = copy_xattrs(old_fd, fd);
  // The file is still the one it was: among names alike, it keeps its age.
  if (same) keep_creation_time(old_fd, st, fd, at.path.c_str());
  if (!same) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int commit_replacement(int fd, const AtName& at) {
  const Place p = place_of(at);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Its own name for the moment between the two steps.
    const std::string temp_name = p.dir_path + own_name();
    const std::string final_name = p.dir_path + p.name;
    int err = link_unnamed(fd, p.dir, temp_name.c_str());
    if (err == EEXIST) continue;
    if (err != 0) return err;
    if (::renameat(p.dir, temp_name.c_str(), p.dir, final_name.c_str()) == 0) return 0;
    err = errno;
    ::unlinkat(p.dir, temp_name.c_str(), 0);
    return err;
  }
  return EEXIST;
}

int keep_before_change(int fd, KeptContent& kept, off_t at, const AtName& near) {
  if (kept.size < 0) return 0;
  const off_t end = kept.from >= 0 ? kept.from : kept.size;
  if (at >= end) return 0;
  if (kept.fd < 0) {
    kept.fd = open_unnamed_in(near, O_RDWR | O_CLOEXEC, 0600);
    if (kept.fd < 0) kept.fd = open_scratch();
    if (kept.fd < 0) kept.fd = open_unlinked_beside(near);
    if (kept.fd < 0) return errno;
  }
  // Kept at the same offsets, so that more kept later lies just before it.
  if (int err = copy_bytes(fd, at, kept.fd, at, end - at); err != 0) return err;
  kept.from = at;
  return 0;
}

int put_back_kept(int fd, const KeptContent& kept) {
  if (kept.size < 0) return 0;
  if (::ftruncate(fd, kept.size) != 0) return errno;
  if (kept.from < 0) return 0;
  return copy_bytes(kept.fd, kept.from, fd, kept.from, kept.size - kept.from);
}

void drop_kept(KeptContent& kept) {
  if (kept.fd >= 0) ::close(kept.fd);
  kept = KeptContent{};
}

}  // namespace velta::host
