#include "host/holes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velta::host {

std::int64_t hole_at(int fd, std::int64_t* data_left) {
  *data_left = -1;
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return 0;
  off_t data = ::lseek(fd, here, SEEK_DATA);
  if (data < 0) {
    // No data from here on: a hole up to the end, or the end itself.
    if (errno != ENXIO) return 0;
    struct stat st {};
    data = ::fstat(fd, &st) == 0 && st.st_size > here ? st.st_size : here;
  }
  std::int64_t hole = data - here;
  if (hole == 0) {
    const off_t end = ::lseek(fd, here, SEEK_HOLE);
    if (end > here) *data_left = end - here;
  }
  // SEEK_DATA and SEEK_HOLE move the position: back to where it stood.
  if (::lseek(fd, here, SEEK_SET) != here) return 0;
  return hole;
}

bool extend_by_hole(int fd, std::int64_t length) {
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (here < 0 || ::fstat(fd, &st) != 0 || here < st.st_size) return false;
  off_t end = 0;
  if (__builtin_add_overflow(here, length, &end)) return false;
  if (::ftruncate(fd, end) != 0) return false;
  if (::lseek(fd, end, SEEK_SET) != end) {
    // The length goes back to what it was: the caller writes instead.
    (void)::ftruncate(fd, st.st_size);
    return false;
  }
  return true;
}

bool all_zero(const char* data, std::size_t size) {
  // The first byte zero, and every byte equal to the one before it.
  return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

}  // namespace velta::host
