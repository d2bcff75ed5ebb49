// A name relative to an open directory, for the *at requests: the kernel then
// looks up one component instead of walking the whole path again.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velta::host {

struct AtName {
  int dir = AT_FDCWD;
  std::string name;  // relative to dir; the whole path when dir is AT_FDCWD
  std::string path;  // the whole host path, for requests without an *at form here
};

inline AtName at_path(const std::string& path) { return {AT_FDCWD, path, path}; }

// getxattr and setxattr of the entry the name denotes (links followed), as
// those answer: relative to the directory where the kernel can, else by path.
ssize_t get_xattr(const AtName& at, const char* attr, void* value, std::size_t size);
int set_xattr(const AtName& at, const char* attr, const void* value, std::size_t size);

// The names of the entry's extended attributes (links followed), as
// listxattr answers, relative to the directory; -1 with ENOSYS where the
// kernel cannot list them so.
ssize_t list_xattrs_at(const AtName& at, char* list, std::size_t size);

}  // namespace velta::host
