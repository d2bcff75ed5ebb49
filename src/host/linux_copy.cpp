// The kernel copy of the Linux host: bytes from one open file to another
// without a pass through the program's memory. Where the file system can, it
// shares the source's extents instead of copying them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/errno_map.h"
#include "host/holes.h"
#include "host/linux_host_impl.h"
#include "host/preallocation.h"

namespace velta::host {

std::int32_t LinuxHost::copy_range(std::int16_t from, std::int16_t to, std::int32_t count,
                                   std::int32_t& taken) {
  check_break();
  taken = 0;
  OpenHandle* in = handle_of(from);
  OpenHandle* out = handle_of(to);
  if (in == nullptr || out == nullptr) return -ERR_INVALID_HANDLE;
  if (!in->readable || !out->writable) return -ERR_ACCESS_DENIED;
  // Devices, pipes and the console are read and written by the caller.
  if (in->kind != HandleKind::File || out->kind != HandleKind::File || !in->regular ||
      !out->regular || count < 0) {
    return -ERR_INVALID_FUNCTION;
  }
  if (!keep_for_change(*out, -1)) return dos_failure(errno);
  std::int64_t done = 0;
  bool full = false;
  BlockReservation reserve(in->fd, out->fd);
  while (done < count) {
    std::int64_t want = count - done;
    if (in->sparse) {
      // A hole of the source is passed over in both files, and the copy has
      // one there too; copied, it would be bytes of zeros on the disk.
      std::int64_t data_left = -1;
      const std::int64_t hole = hole_at(in->fd, &data_left);
      if (hole > 0) {
        want = std::min(want, hole);
        if (extend_by_hole(out->fd, want)) {
          if (::lseek(in->fd, want, SEEK_CUR) < 0) return dos_failure(errno);
          done += want;
          continue;
        }
      } else if (data_left > 0) {
        want = std::min(want, data_left);
      }
    }
    reserve.ahead(want);
    ssize_t n =
        ::copy_file_range(in->fd, nullptr, out->fd, nullptr, static_cast<std::size_t>(want), 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) break;  // the end of the source
    if (errno == EINTR) {
      check_break();
      continue;
    }
    if (is_disk_full(errno)) {
      full = true;
      break;
    }
    // What was copied stands; the next request meets the refusal at once.
    if (done > 0) break;
    // Whatever the kernel refuses (another file system on an older kernel,
    // a file system that cannot, an error of either file), the caller's own
    // reads and writes do, and answer it as they would.
    return -ERR_INVALID_FUNCTION;
  }
  progress_.advance(from, in->fd);
  if (verify_ && done > 0 && ::fdatasync(out->fd) != 0) return dos_failure(errno);
  // On a full disk the source had more than was written.
  taken = static_cast<std::int32_t>(full ? count : done);
  return static_cast<std::int32_t>(done);
}

}  // namespace velta::host
