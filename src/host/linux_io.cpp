// Reads, writes and seeks on the Linux host's handles.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/errno_map.h"
#include "host/fd_io.h"
#include "host/holes.h"
#include "host/linux_host_impl.h"

namespace velta::host {

namespace {

// A read or write result of FF01h and above is an error: no count gets there.
constexpr std::size_t kMaxTransfer = 0xFEFF;
constexpr char kEndMark = 0x1A;

// A write that took nothing without an error of its own failed all the same.
std::int16_t write_failure(int err) { return dos_failure(err != 0 ? err : EIO); }

}  // namespace

std::int32_t LinuxHost::read_file(int fd, bool regular, char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (!regular && wait_readable(fd, -1) != Wait::Ready) {
      check_break();
      continue;
    }
    ssize_t n = ::read(fd, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // A device gives what it has; a file gives less only at its end.
      if (!regular || done < count) break;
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

bool LinuxHost::keep_for_change(OpenHandle& h, off_t at) {
  // Nothing of the opened content is left to keep: the usual case.
  if (h.kept.size <= 0 || h.kept.from == 0) return true;
  if (at < 0) at = ::lseek(h.fd, 0, SEEK_CUR);
  if (at < 0) return false;
  if (int err = keep_before_change(h.fd, h.kept, at, h.at); err != 0) {
    errno = err;
    return false;
  }
  return true;
}

std::int32_t LinuxHost::read_sparse(OpenHandle& h, char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    std::int64_t data_left = -1;
    const std::int64_t hole = hole_at(h.fd, &data_left);
    std::size_t want = count - done;
    if (hole > 0) {
      // A hole reads as zeros: given without a read of the disk.
      want =
          static_cast<std::size_t>(std::min<std::int64_t>(hole, static_cast<std::int64_t>(want)));
      if (::lseek(h.fd, static_cast<off_t>(want), SEEK_CUR) < 0) break;
      std::memset(buffer + done, 0, want);
      done += want;
      continue;
    }
    if (data_left > 0) want = std::min<std::size_t>(want, static_cast<std::size_t>(data_left));
    const std::int32_t got = read_file(h.fd, true, buffer + done, want);
    if (got < 0) return done > 0 ? static_cast<std::int32_t>(done) : got;
    done += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < want) break;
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
      if (h.sparse) return read_sparse(h, buffer, count);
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
  progress_.advance(handle, h->fd);
  return static_cast<std::uint16_t>(result);
}

std::int32_t LinuxHost::write_file(OpenHandle& h, const char* buffer, std::size_t count) {
  h.changed = true;
  if (count == 0) {
    // A write of nothing sets the file's length to the current position.
    if (!h.regular) return 0;
    off_t here = ::lseek(h.fd, 0, SEEK_CUR);
    if (here < 0 || !keep_for_change(h, here) || ::ftruncate(h.fd, here) != 0) {
      return dos_failure(errno);
    }
    return 0;
  }
  if (h.regular && !keep_for_change(h, -1)) return dos_failure(errno);
  // Zeros past the file's end are a hole of the copy, as in its source.
  if (h.regular && all_zero(buffer, count) &&
      extend_by_hole(h.fd, static_cast<std::int64_t>(count))) {
    if (verify_ && ::fdatasync(h.fd) != 0) return dos_failure(errno);
    return static_cast<std::int32_t>(count);
  }
  int err = 0;
  const std::size_t done = write_whole(h.fd, buffer, count, err, [this](bool) { check_break(); });
  // A full disk or quota is a short count, as is a file that cannot grow;
  // so is any failure after a part was written.
  if (done == 0 && err != 0 && !is_disk_full(err)) return dos_failure(err);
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
    case HandleKind::StdErr: {
      if (count == 0) return 0;
      int err = 0;
      const std::size_t done = screen_.write_apart(h.out_fd, buffer, count, err);
      if (done == 0) return write_failure(err);
      return static_cast<std::int32_t>(done);
    }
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
      // A print command gone before it took the job: its close says so.
      if (done < count && h.print_pid >= 0) h.print_cut = true;
      if (done == 0) return write_failure(err);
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

}  // namespace velta::host
