#include "host/dos_attrib.h"

#include <sys/stat.h>

#include "host/host.h"

namespace velta::host {

namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
}

std::uint16_t get_dos_attributes(const char*, const struct stat& st, const char* name) {
  std::uint16_t attrib = 0;
  if (S_ISDIR(st.st_mode)) {
    attrib |= ATTR_DIRECTORY;
  } else {
    attrib |= ATTR_ARCHIVE;
  }
  if (name != nullptr && name[0] == '.') attrib |= ATTR_HIDDEN;
  if ((st.st_mode & kWriteBits) == 0) attrib |= ATTR_READ_ONLY;
  return attrib;
}

std::int16_t set_dos_attributes(const char* path, const struct stat& st, std::uint16_t attrib) {
  mode_t mode = st.st_mode & 07777;
  if (attrib & ATTR_READ_ONLY) {
    mode &= ~kWriteBits;
  } else if ((mode & kWriteBits) == 0) {
    mode |= S_IWUSR;
  }
  if (::chmod(path, mode) != 0) return -ERR_ACCESS_DENIED;
  return 0;
}

void note_new_file(int, const char*) {}

}  // namespace velta::host
