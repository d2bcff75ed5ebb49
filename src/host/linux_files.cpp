// Handles, files and devices of the Linux host.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "host/dos_attrib.h"
#include "host/dos_time.h"
#include "host/errno_map.h"
#include "host/linux_host_impl.h"
#include "host/password.h"
#include "host/print_job.h"
#include "host/sharing.h"
#include "host/signals.h"

namespace velta::host {

namespace {

constexpr std::size_t kStandardHandles = 5;
constexpr std::size_t kMaxHandles = 255;
constexpr std::int16_t kErrInvalidAccess = 12;
// A read or write result of FF01h and above is an error: no count gets there.
constexpr std::size_t kMaxTransfer = 0xFEFF;
constexpr char kEndMark = 0x1A;

constexpr std::uint16_t kRefusesCreate = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM;

// How often an open or a create starts again because another user
// deleted or renamed the file it had reached; past that it is refused.
constexpr int kMaxAttempts = 16;

// Only regular files and directories are files to this host. A FIFO, a
// socket or a device node behind a name is refused (only prn and aux reach
// such things, through their settings): reading one could wait for ever,
// and writing one is no copy.
bool is_no_file(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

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

// True when the name is a symbolic link that leads nowhere.
bool is_dangling_link(const AtName& at) {
  struct stat st {};
  return ::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
         ::fstatat(at.dir, at.name.c_str(), &st, 0) != 0;
}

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

Access access_of(bool readable, bool writable) {
  if (readable && writable) return Access::ReadWrite;
  return writable ? Access::Write : Access::Read;
}

// Waits until fd can be read, or a signal wakes the wait. True when readable.
bool wait_readable(int fd) {
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {break_wakeup_fd(), POLLIN, 0}};
  int count = fds[1].fd >= 0 ? 2 : 1;
  int n = ::poll(fds, static_cast<nfds_t>(count), -1);
  if (n <= 0) return false;
  if (count == 2 && fds[1].revents != 0) {
    drain_break_pipe();
    return false;
  }
  return true;
}

}  // namespace

OpenHandle* LinuxHost::handle_of(std::int16_t handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size()) return nullptr;
  OpenHandle& h = handles_[static_cast<std::size_t>(handle)];
  return h.kind == HandleKind::Closed ? nullptr : &h;
}

std::int16_t LinuxHost::free_handle() {
  for (std::size_t i = kStandardHandles; i < handles_.size(); ++i) {
    if (handles_[i].kind == HandleKind::Closed) return static_cast<std::int16_t>(i);
  }
  if (handles_.size() >= kMaxHandles) return -ERR_TOO_MANY_OPEN_FILES;
  handles_.emplace_back();
  return static_cast<std::int16_t>(handles_.size() - 1);
}

std::int16_t LinuxHost::install(OpenHandle entry) {
  std::int16_t handle = free_handle();
  if (handle < 0) {
    if (entry.fd >= 0) ::close(entry.fd);
    close_write_side(entry);
    return handle;
  }
  handles_[static_cast<std::size_t>(handle)] = entry;
  return handle;
}

// Opens one side of the printer or serial device. An ordinary file behind it
// is written at its end like a spool and never emptied; size receives what it
// holds when it is opened for reading.
int LinuxHost::open_device_side(const std::string& path, bool write, std::int64_t* size) {
  int flags = write ? (O_WRONLY | O_APPEND) : O_RDONLY;
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -errno;
  clear_nonblock(fd);
  struct stat st {};
  if (size != nullptr) {
    *size = (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? st.st_size : -1;
  }
  return fd;
}

// Opens the printer for writing: the path of the setting, or a new job of
// its print command.
std::int16_t LinuxHost::open_printer(OpenHandle& h) {
  if (settings_.prn_command.empty()) {
    int fd = open_device_side(settings_.prn_path, true, nullptr);
    if (fd < 0) return dos_failure(-fd);
    h.out_fd = fd;
    return 0;
  }
  PrintJob job;
  if (int err = start_print_job(settings_.prn_command, job); err != 0) return dos_failure(err);
  h.out_fd = job.fd;
  h.print_pid = job.pid;
  return 0;
}

// Closes the write side of a device. A print job ends there: the program
// waits for its command, so that one job is done before the next begins.
void LinuxHost::close_write_side(OpenHandle& h) {
  if (h.print_pid >= 0) {
    PrintJob job{h.print_pid, h.out_fd};
    // The pipe is closed first thing: a break in the wait that follows must
    // not leave its number here for a later close to take from another file.
    // The command stays, to be waited for by that close.
    h.out_fd = -1;
    finish_print_job(job, settings_.prn_command, [this](bool) { check_break(); });
  } else if (h.out_fd >= 0 && h.out_fd != h.fd) {
    ::close(h.out_fd);
  }
  h.out_fd = -1;
  h.print_pid = -1;
}

std::int16_t LinuxHost::open_device(const ResolvedName& name, bool readable, bool writable) {
  if (free_handle() < 0) return -ERR_TOO_MANY_OPEN_FILES;
  OpenHandle h;
  h.readable = readable;
  h.writable = writable;
  switch (name.device) {
    case Device::Con:
      h.kind = HandleKind::Console;
      break;
    case Device::Nul:
      h.kind = HandleKind::Nul;
      break;
    case Device::Prn:
      h.kind = HandleKind::Prn;
      if (writable) {
        if (std::int16_t err = open_printer(h); err < 0) return err;
      }
      break;
    case Device::Aux:
      h.kind = HandleKind::Aux;
      if (readable) {
        h.fd = open_device_side(settings_.aux_path, false, &h.left);
        if (h.fd < 0) return dos_failure(-h.fd);
      }
      if (writable) {
        h.out_fd = open_device_side(settings_.aux_path, true, nullptr);
        if (h.out_fd < 0) {
          int err = -h.out_fd;
          if (h.fd >= 0) ::close(h.fd);
          return dos_failure(err);
        }
      }
      break;
    case Device::None:
      return -ERR_FILE_NOT_FOUND;
  }
  return install(h);
}

void LinuxHost::note_source(const ResolvedName& r, std::int16_t handle, mode_t mode) {
  if (handle < 0) return;
  last_source_.valid = true;
  last_source_.rule = {std::string(), fold_name(r.component), r.host_name};
  last_source_.mode = mode;
}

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

std::int16_t LinuxHost::open(const char* name, std::uint8_t mode) {
  std::uint8_t access = mode & 0x07;
  std::uint8_t sharing = (mode >> 4) & 0x07;
  bool readable = access != 1;
  bool writable = access != 0;
  // Every open to read is the command's next source; a device is none.
  if (!writable) last_source_.valid = false;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Each attempt takes the directories afresh.
    begin_request();
    if (access > 2 || sharing > SHARE_DENY_NONE || (mode & 0x08) != 0) return -kErrInvalidAccess;
    ResolvedName r;
    if (std::int16_t err = drives_.resolve(name, r); err < 0) return err;
    if (r.device != Device::None) return open_device(r, readable, writable);
    if (r.names_dir) return -ERR_ACCESS_DENIED;
    if (!r.exists()) return -ERR_FILE_NOT_FOUND;
    if (free_handle() < 0) return -ERR_TOO_MANY_OPEN_FILES;
    std::int16_t result = open_existing(r, readable, writable, sharing);
    if (result != kNameMoved) return result;
  }
  return -ERR_ACCESS_DENIED;
}

std::int16_t LinuxHost::open_existing(const ResolvedName& r, bool readable, bool writable,
                                      std::uint8_t sharing) {
  const AtName at = r.at();
  const int flags = open_flags(readable, writable);
  int fd = ::openat(at.dir, at.name.c_str(), flags);
  if (fd < 0) {
    // A name gone meanwhile is looked up again. A directory, a read-only
    // file or a password refuse as they would have before the open was tried.
    int err = errno;
    if (err == ENOENT && !is_dangling_link(at)) return kNameMoved;
    struct stat st {};
    if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) return dos_failure(err);
    if (!S_ISREG(st.st_mode)) return -ERR_ACCESS_DENIED;
    if (writable && (get_dos_attributes(at, st, r.host_name.c_str()) & ATTR_READ_ONLY)) {
      return -ERR_ACCESS_DENIED;
    }
    if (std::int16_t pw = check_password(at, r.password.c_str()); pw < 0) return pw;
    return dos_failure(err);
  }
  // What the file is, from the open itself: one fstat, and the stored
  // attributes and password read through the descriptor.
  struct stat st {};
  std::int16_t refused = 0;
  if (::fstat(fd, &st) != 0) {
    refused = dos_failure(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = -ERR_ACCESS_DENIED;
  } else if (writable && (get_dos_attributes_of(fd, st, r.host_name.c_str()) & ATTR_READ_ONLY)) {
    refused = -ERR_ACCESS_DENIED;
  } else if (std::int16_t pw = check_password_of(fd, r.password.c_str()); pw < 0) {
    refused = pw;
  } else if (share_open(fd, access_of(readable, writable), sharing, flags) != 0) {
    refused = -ERR_ACCESS_DENIED;
  }
  bool regular = S_ISREG(st.st_mode);
  // A file deleted or renamed by another user between the open and the
  // locks is not the one the name leads to now: this open comes after that.
  if (regular && !still_named(fd, at)) refused = kNameMoved;
  if (refused < 0) {
    ::close(fd);
    return refused;
  }
  // O_NONBLOCK means nothing to an ordinary file; a FIFO or device blocks again.
  if (!regular) clear_nonblock(fd);
  std::int16_t handle = install({HandleKind::File, fd, fd, readable, writable, regular, -1});
  if (!writable) note_source(r, handle, st.st_mode);
  return handle;
}

std::int16_t LinuxHost::close(std::int16_t handle) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  // The standard handles stay: closing them never closes the program's
  // standard input or output.
  if (static_cast<std::size_t>(handle) < kStandardHandles) return 0;
  if (handle == last_create_.handle) last_create_.handle = -1;
  int result = 0;
  if (h->kind == HandleKind::File && h->changed && h->regular) mark_archive_of(h->fd);
  if (h->fd >= 0 && ::close(h->fd) != 0 && errno != EINTR) result = dos_failure(errno);
  close_write_side(*h);
  *h = OpenHandle{};
  return static_cast<std::int16_t>(result);
}

std::int32_t LinuxHost::read_file(int fd, bool regular, char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (!regular && !wait_readable(fd)) {
      check_break();
      continue;
    }
    ssize_t n = ::read(fd, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // A device gives what it has; only a file is read to the count.
      if (!regular) break;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR || errno == EAGAIN) {
      check_break();
      continue;
    }
    if (done > 0) break;
    return dos_failure(errno);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t LinuxHost::read_handle(OpenHandle& h, char* buffer, std::size_t count) {
  if (!h.readable) return -ERR_ACCESS_DENIED;
  if (count == 0) return 0;
  switch (h.kind) {
    case HandleKind::Console:
    case HandleKind::StdErr:
      return static_cast<std::int32_t>(console_.read_con(buffer, count));
    case HandleKind::Nul:
    case HandleKind::Prn:
      buffer[0] = kEndMark;
      return 1;
    case HandleKind::Aux: {
      if (h.fd < 0) {
        h.fd = open_device_side(settings_.aux_path, false, &h.left);
        if (h.fd < 0) {
          int err = -h.fd;
          h.fd = -1;
          return dos_failure(err);
        }
      }
      if (h.left == 0) {
        buffer[0] = kEndMark;
        return 1;
      }
      std::size_t want = h.left > 0 ? std::min<std::size_t>(count, h.left) : count;
      std::int32_t got = read_file(h.fd, false, buffer, want);
      if (got < 0) return got;
      if (got == 0) {
        // The device ended: it says so with the end mark.
        h.left = 0;
        buffer[0] = kEndMark;
        return 1;
      }
      if (h.left > 0) h.left -= got;
      return got;
    }
    case HandleKind::File:
      return read_file(h.fd, h.regular, buffer, count);
    case HandleKind::Closed:
      break;
  }
  return -ERR_INVALID_HANDLE;
}

std::uint16_t LinuxHost::read(std::int16_t handle, void* buffer, std::uint16_t count) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return static_cast<std::uint16_t>(-ERR_INVALID_HANDLE);
  std::int32_t result =
      read_handle(*h, static_cast<char*>(buffer), std::min<std::size_t>(count, kMaxTransfer));
  return static_cast<std::uint16_t>(result);
}

std::int32_t LinuxHost::write_file(OpenHandle& h, const char* buffer, std::size_t count) {
  h.changed = true;
  if (count == 0) {
    // A write of nothing sets the file's length to the current position.
    if (!h.regular) return 0;
    off_t here = ::lseek(h.fd, 0, SEEK_CUR);
    if (here < 0 || ::ftruncate(h.fd, here) != 0) return dos_failure(errno);
    return 0;
  }
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(h.fd, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      check_break();
      if (errno == EAGAIN) {
        struct pollfd out {
          h.fd, POLLOUT, 0
        };
        ::poll(&out, 1, -1);
      }
      continue;
    }
    // A full disk or quota is a short count, as is a file that cannot grow.
    if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
    if (done > 0) break;
    return dos_failure(errno);
  }
  if (verify_ && h.regular && ::fdatasync(h.fd) != 0) return dos_failure(errno);
  return static_cast<std::int32_t>(done);
}

std::int32_t LinuxHost::write_handle(OpenHandle& h, const char* buffer, std::size_t count) {
  if (!h.writable) return -ERR_ACCESS_DENIED;
  switch (h.kind) {
    case HandleKind::Console:
      if (count == 0) return 0;
      return h.own_text ? console_.write_out(buffer, count) : console_.write_device(buffer, count);
    case HandleKind::Nul:
      return static_cast<std::int32_t>(count);
    case HandleKind::StdErr:
    case HandleKind::Prn:
    case HandleKind::Aux: {
      if (count == 0) return 0;
      if (h.out_fd < 0 && h.kind == HandleKind::Prn) {
        if (std::int16_t err = open_printer(h); err < 0) return err;
      } else if (h.out_fd < 0) {
        h.out_fd = open_device_side(settings_.aux_path, true, nullptr);
        if (h.out_fd < 0) {
          int err = -h.out_fd;
          h.out_fd = -1;
          return dos_failure(err);
        }
      }
      int err = 0;
      std::size_t done = write_whole(h.out_fd, buffer, count, err, [this](bool) { check_break(); });
      if (done == 0) return dos_failure(err);
      return static_cast<std::int32_t>(done);
    }
    case HandleKind::File:
      return write_file(h, buffer, count);
    case HandleKind::Closed:
      break;
  }
  return -ERR_INVALID_HANDLE;
}

std::uint16_t LinuxHost::write(std::int16_t handle, const void* buffer, std::uint16_t count) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return static_cast<std::uint16_t>(-ERR_INVALID_HANDLE);
  std::int32_t result = write_handle(*h, static_cast<const char*>(buffer),
                                     std::min<std::size_t>(count, kMaxTransfer));
  return static_cast<std::uint16_t>(result);
}

std::int16_t LinuxHost::remove(const char* name) {
  begin_request();
  ResolvedName r;
  // A failed copy's delete reaches the file its create made.
  if (std::int16_t err = drives_.resolve(name, r, false, create_rule()); err < 0) return err;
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

std::int64_t LinuxHost::seek(std::int16_t handle, std::int64_t offset, std::uint8_t method) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  if (method > SEEK_FROM_END) return -ERR_INVALID_FUNCTION;
  if (h->kind != HandleKind::File || !h->regular) return 0;
  std::int64_t base = 0;
  if (method == SEEK_FROM_CURRENT) {
    off_t here = ::lseek(h->fd, 0, SEEK_CUR);
    if (here < 0) return dos_failure(errno);
    base = here;
  } else if (method == SEEK_FROM_END) {
    struct stat st {};
    if (::fstat(h->fd, &st) != 0) return dos_failure(errno);
    base = st.st_size;
  }
  // A position before the start, or one that no sum of 64 bits reaches, is
  // refused, and the file pointer stays where it was; so does one past what
  // the file system can hold, which lseek itself refuses.
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -ERR_ACCESS_DENIED;
  if (::lseek(h->fd, static_cast<off_t>(target), SEEK_SET) < 0) return dos_failure(errno);
  return target;
}

std::int16_t LinuxHost::attributes(const char* name, std::uint16_t attrib, std::uint8_t mode) {
  begin_request();
  if (mode > 1) return -ERR_INVALID_FUNCTION;
  ResolvedName r;
  // The attribute word set after a copy's close reaches the file its create made.
  const NameRule* rule = mode == 1 ? create_rule() : nullptr;
  if (std::int16_t err = drives_.resolve(name, r, false, rule); err < 0) return err;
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
  if (std::int16_t pw = check_password(at, r.password.c_str()); pw < 0) return pw;
  std::int16_t result = set_dos_attributes(at, st, attrib);
  return result < 0 ? result : 0;
}

std::int16_t LinuxHost::file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                                  std::uint16_t& date) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  if (mode > 1) return -ERR_INVALID_FUNCTION;
  if (h->kind != HandleKind::File) {
    // A device has no stamp of its own: it reads as the present moment.
    if (mode == 0) {
      DosStamp now = dos_stamp(std::time(nullptr));
      time = now.time;
      date = now.date;
    }
    return 0;
  }
  if (mode == 0) {
    struct stat st {};
    if (::fstat(h->fd, &st) != 0) return dos_failure(errno);
    DosStamp stamp = dos_stamp(st.st_mtim.tv_sec);
    time = stamp.time;
    date = stamp.date;
    return 0;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = host_time({time, date});
  times[1].tv_nsec = 0;
  if (::futimens(h->fd, times) != 0) return dos_failure(errno);
  return 0;
}

std::int16_t LinuxHost::same_file(const char* first, const char* second) {
  begin_request();
  // What a name denotes: a device kind, a host path, or nothing.
  struct Identity {
    int state = 0;  // 0 nothing, 1 found, -1 cannot tell
    Device device = Device::None;
    bool has_inode = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
  };
  // con is read as the source (first) and written as the destination
  // (second): standard input and standard output. The second name is where
  // a copy goes: the destination being written when its create's handle is
  // still open, else the file a create under that name would reach.
  const NameRule* open_create =
      last_create_.valid && last_create_.handle >= 0 ? create_rule() : nullptr;
  auto identify = [this, open_create](const char* name, int con_fd, bool destination) {
    Identity id;
    ResolvedName r;
    const NameRule* rule = !destination ? nullptr : open_create ? open_create : source_rule();
    std::int16_t err = drives_.resolve(name, r, false, rule);
    if (err == 0 && rule == open_create && rule != nullptr && !r.kept_name && source_rule()) {
      err = drives_.resolve(name, r, false, source_rule());
    }
    if (err < 0) {
      id.state =
          (err == -ERR_PATH_NOT_FOUND || err == -ERR_FILE_NOT_FOUND || err == -ERR_INVALID_DRIVE)
              ? 0
              : -1;
      return id;
    }
    if (r.device == Device::Con || r.device == Device::Nul) {
      id.state = 1;
      id.device = r.device;
      // The file behind the console handle, when it is one: x.txt con with
      // standard output on x.txt would read its own output.
      struct stat st {};
      if (r.device == Device::Con && ::fstat(con_fd, &st) == 0 && S_ISREG(st.st_mode)) {
        id.has_inode = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
      }
      return id;
    }
    if (r.device == Device::Prn && !settings_.prn_command.empty()) {
      // A print command is no file: known by its command line alone.
      id.state = 1;
      id.path = "|" + settings_.prn_command;
      return id;
    }
    AtName at;
    if (r.device != Device::None) {
      id.path = r.device == Device::Prn ? settings_.prn_path : settings_.aux_path;
      at = at_path(id.path);
    } else if (r.exists()) {
      at = r.at();
      id.path = at.path;
    } else {
      return id;
    }
    struct stat st {};
    if (::fstatat(at.dir, at.name.c_str(), &st, 0) == 0) {
      id.has_inode = true;
      id.dev = st.st_dev;
      id.ino = st.st_ino;
      id.state = 1;
    } else if (r.device != Device::None) {
      id.state = 1;  // an absent device is still known by its path
    } else {
      id.state = (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
    }
    return id;
  };
  Identity a = identify(first, STDIN_FILENO, false);
  Identity b = identify(second, STDOUT_FILENO, true);
  if (a.state == 0 || b.state == 0) return 0;
  if (a.state < 0 || b.state < 0) return -1;
  if (a.device == Device::Nul || b.device == Device::Nul ||
      (a.device == b.device && a.device == Device::Con)) {
    return a.device == b.device ? 1 : 0;
  }
  if (a.has_inode && b.has_inode) return (a.dev == b.dev && a.ino == b.ino) ? 1 : 0;
  return (!a.has_inode && !b.has_inode && a.path == b.path) ? 1 : 0;
}

}  // namespace velta::host
