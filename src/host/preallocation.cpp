#include "host/preallocation.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>

namespace velta::host {

namespace {

// The file systems where a reservation was measured to pay: they allocate
// at write-out and never share a source's extents (where a copy shares
// them, blocks reserved first would be allocated for nothing).
bool gains_by_reserving(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

}  // namespace

BlockReservation::BlockReservation(int from, int to)
    : from_(from), to_(to), gains_(gains_by_reserving(to)) {}

void BlockReservation::ahead(std::int64_t length) {
  if (!gains_ || length <= 0) return;
  struct stat source {};
  const off_t read_at = ::lseek(from_, 0, SEEK_CUR);
  const off_t write_at = ::lseek(to_, 0, SEEK_CUR);
  if (read_at < 0 || write_at < 0 || ::fstat(from_, &source) != 0) return;
  // No more than the source holds: a copy that ends where it should leaves
  // nothing reserved past its end.
  const std::int64_t left = std::min<std::int64_t>(length, source.st_size - read_at);
  if (left <= 0) return;
  // A refusal may still have reserved a part (a disk that filled up): it
  // counts as reserved all the same.
  (void)::fallocate(to_, FALLOC_FL_KEEP_SIZE, write_at, left);
  end_ = std::max<std::int64_t>(end_, write_at + left);
}

BlockReservation::~BlockReservation() {
  // A copy that stopped short of what it reserved for (a full disk, a
  // source that shrank, a refusal) gives back the blocks past the file's
  // end: cut at its own length, the file keeps every byte and drops them.
  if (end_ == 0 || ::lseek(to_, 0, SEEK_CUR) >= end_) return;
  struct stat st {};
  if (::fstat(to_, &st) == 0) (void)::ftruncate(to_, st.st_size);
}

}  // namespace velta::host
