// Creates: a new file, and a create over an existing one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/dos_attrib.h"
#include "host/errno_map.h"
#include "host/file_checks.h"
#include "host/linux_host_impl.h"
#include "host/password.h"
#include "host/sharing.h"

namespace velta::host {

namespace {

// Makes a file without a name in the directory of at (O_TMPFILE). The
// descriptor, or -1 with errno set.
int open_unnamed(const ResolvedName& r, int flags, mode_t mode) {
  if (r.dir_fd != nullptr) return ::openat(r.dir_fd->fd(), ".", flags | O_TMPFILE, mode);
  return ::open(r.dir.c_str(), flags | O_TMPFILE, mode);
}

// Gives the unnamed file at fd (opened with O_TMPFILE) its name. 0, or the
// errno (EEXIST: the name has appeared meanwhile).
int link_unnamed(int fd, const AtName& at) {
  if (::linkat(fd, "", at.dir, at.name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // Linking a descriptor takes a privilege; its /proc link takes none.
  if (errno != ENOENT && errno != EPERM) return errno;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, at.dir, at.name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// A file this process created under its name (open at fd) that it gives up:
// it is unlinked only while the name still leads to it and no other open
// holds it. Another user who opened it in the meantime keeps it.
void discard_created(int fd, const AtName& at) {
  if (still_named(fd, at) && share_probe_unused(fd) == 0 && still_named(fd, at)) {
    ::unlinkat(at.dir, at.name.c_str(), 0);
  }
}

}  // namespace

void LinuxHost::note_create(const ResolvedName& r, std::int16_t handle) {
  last_create_.valid = handle >= 0;
  if (handle < 0) return;
  const std::string asked = r.kept_name ? last_source_.rule.dos_name : fold_name(r.component);
  last_create_.rule = {r.dir, asked, r.exists() ? r.host_name : r.component};
  last_create_.handle = handle;
}

// As cp gives a new file: the source's permission bits and the owner's write
// bit (read-only travels as the attribute word, where the command sets it),
// less the umask, which the create applies; with no source, 0666 less it.
mode_t LinuxHost::new_file_mode() const {
  if (!last_source_.valid) return 0666;
  return (last_source_.mode & 0777) | S_IWUSR;
}

std::int16_t LinuxHost::create(const char* name, std::uint16_t attrib) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Each attempt takes the directories afresh.
    begin_request();
    ResolvedName r;
    // A copy under its source's DOS name is made under the source's Linux name.
    if (std::int16_t err = drives_.resolve(name, r, false, source_rule()); err < 0) return err;
    if (r.device != Device::None) {
      last_create_.valid = false;
      return open_device(r, false, true);
    }
    if (r.names_dir) return -ERR_ACCESS_DENIED;
    // No password is that long: refused as a source's would be.
    if (r.password.size() > PASSWORD_MAX) return -ERR_INVALID_PASSWORD;
    if (free_handle() < 0) return -ERR_TOO_MANY_OPEN_FILES;
    const std::int16_t handle = r.exists() ? create_existing(r, attrib) : create_new(r, attrib);
    if (handle == kNameMoved) continue;
    // Emptied or new: changed, whatever is written to it.
    if (handle >= 0) handles_[static_cast<std::size_t>(handle)].changed = true;
    note_create(r, handle);
    return handle;
  }
  last_create_.valid = false;
  return -ERR_SHARING_VIOLATION;
}

std::int16_t LinuxHost::create_existing(const ResolvedName& r, std::uint16_t) {
  const AtName at = r.at();
  const int flags = open_flags(false, true);
  int fd = ::openat(at.dir, at.name.c_str(), flags);
  if (fd < 0) {
    // A link that leads nowhere is not written through; a name gone
    // meanwhile is looked up again. A directory, or a file these checks
    // refuse, answers as they do.
    int err = errno;
    if (err == ENOENT) return is_dangling_link(at) ? -ERR_ACCESS_DENIED : kNameMoved;
    struct stat st {};
    if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) return dos_failure(err);
    if (!S_ISREG(st.st_mode)) return -ERR_ACCESS_DENIED;
    if (get_dos_attributes(at, st, r.host_name.c_str()) & kRefusesCreate) {
      return -ERR_ACCESS_DENIED;
    }
    return dos_failure(err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return dos_failure(err);
  }
  // As on a DOS host, also for root: these files are not created over.
  if (!S_ISREG(st.st_mode) ||
      (get_dos_attributes_of(fd, st, r.host_name.c_str()) & kRefusesCreate)) {
    ::close(fd);
    return -ERR_ACCESS_DENIED;
  }
  // Everything is checked before a byte of the file is lost. A create
  // denies writing to others: two users filling one file at once would each
  // leave the other's copy torn, so the second is refused instead.
  const bool granted = share_open(fd, Access::Write, SHARE_CREATE, flags) == 0;
  // Another user may have deleted or renamed the file between the open and
  // the locks: then this create comes after that, and starts again.
  if (S_ISREG(st.st_mode) && !still_named(fd, at)) {
    ::close(fd);
    return kNameMoved;
  }
  if (!granted) {
    ::close(fd);
    return -ERR_SHARING_VIOLATION;
  }
  if (std::int16_t pw = check_password_of(fd, r.password.c_str()); pw < 0) {
    ::close(fd);
    return pw;
  }
  bool regular = S_ISREG(st.st_mode);
  if (!regular) clear_nonblock(fd);
  if (regular && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return dos_failure(err);
  }
  return install({HandleKind::File, fd, fd, false, true, regular, -1});
}

std::int16_t LinuxHost::create_new(const ResolvedName& r, std::uint16_t attrib) {
  // A source's Linux name is an existing name, whatever characters it holds.
  if (!r.kept_name && !is_creatable_name(r.component)) return -ERR_ACCESS_DENIED;
  const AtName at = r.at_for(r.component);
  const char* path = at.path.c_str();
  // Opened for reading too (a new file always can be), which lets the
  // sharing locks take a shared slot; the handle still only writes.
  const int flags = open_flags(true, true);
  // The file is made without a name, takes its locks and only then gets its
  // name: nobody can open it before its creator holds them.
  int fd = open_unnamed(r, flags, new_file_mode());
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    // A file system without unnamed files: created under its name, and
    // given up only while it is still this process's own.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return dos_failure(errno);
    fd = ::openat(at.dir, at.name.c_str(), flags | O_CREAT | O_EXCL, new_file_mode());
    if (fd < 0) {
      // Someone else made it just now: create over it as over any file.
      if (errno != EEXIST) return dos_failure(errno);
      cache_.forget(r.dir);
      return kNameMoved;
    }
  }
  auto give_up = [&](std::int16_t answer) {
    if (!unnamed) discard_created(fd, at);
    ::close(fd);
    return answer;
  };
  if (share_open(fd, Access::Write, SHARE_CREATE, flags) != 0) {
    return give_up(-ERR_SHARING_VIOLATION);
  }
  note_new_file(fd, path);
  if (!r.password.empty() && store_password(fd, r.password.c_str()) < 0) {
    return give_up(-ERR_ACCESS_DENIED);
  }
  if (unnamed) {
    if (int err = link_unnamed(fd, at); err != 0) {
      ::close(fd);
      if (err != EEXIST) return dos_failure(err);
      // The name appeared meanwhile: create over what holds it.
      cache_.forget(r.dir);
      return kNameMoved;
    }
  }
  cache_.added(r.dir, r.component);
  if (attrib & kRefusesCreate) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) set_dos_attributes(at, st, attrib);
  }
  return install({HandleKind::File, fd, fd, false, true, true, -1});
}

}  // namespace velta::host
