/*
 * Folds errno values into a few DOS codes through one switch, and recognises the disk-full ones
 * apart from it.
 */
#include "host/errno_map.h"

#include <cerrno>

#include "host/host.h"

namespace velta::host {

std::int16_t dos_error(int err, bool last_component) {
  switch (err) {
    case ENOENT:
      // Only ENOENT depends on last_component.
      return last_component ? ERR_FILE_NOT_FOUND : ERR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERR_ACCESS_DENIED;
    case EBUSY:
    case ETXTBSY:
      return ERR_SHARING_VIOLATION;
    case EIO:
      return ERR_FAIL_ON_INT24;
    default:
      return ERR_GENERAL_FAILURE;
  }
}

// None of these has a case in dos_error, which answers ERR_GENERAL_FAILURE for them.
bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace velta::host
