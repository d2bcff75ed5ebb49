// What the opens, creates and deletes of the Linux host ask of a file and of
// the name that led to it, in one place so that each asks it the same way.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "host/at_name.h"
#include "host/host.h"
#include "host/sharing.h"

namespace velta::host {

// How often an open or a create starts again because another user
// deleted or renamed the file it had reached; past that it is refused.
constexpr int kMaxAttempts = 16;

// The attributes that make a create over an existing file refused.
constexpr std::uint16_t kRefusesCreate = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM;

// Only regular files and directories are files to this host. A FIFO, a
// socket or a device node behind a name is refused (only prn and aux reach
// such things, through their settings): reading one could wait for ever,
// and writing one is no copy.
inline bool is_no_file(const struct stat& st) {
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The flags of an open for the access asked: never blocking on a FIFO nor
// taking a terminal as the controlling one.
int open_flags(bool readable, bool writable);

// Back to blocking reads and writes, for a FIFO or device once opened.
void clear_nonblock(int fd);

// True when the name still leads to the file open at fd: the same device and
// inode, and that file not deleted meanwhile.
bool still_named(int fd, const AtName& at);

// True when the name is a symbolic link that leads nowhere.
bool is_dangling_link(const AtName& at);

Access access_of(bool readable, bool writable);

}  // namespace velta::host
