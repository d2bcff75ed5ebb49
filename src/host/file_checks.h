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

// True when the name still leads to the file that st describes (an fstat
// of a descriptor taken earlier): the same device and inode. A file deleted
// meanwhile has another or none under the name.
bool still_named_as(const struct stat& st, const AtName& at);
// The same, by_name receiving the name's stat: when true, a stat of that
// very file taken now.
bool still_named_as(const struct stat& st, const AtName& at, struct stat& by_name);

// Whether on the file system of the directory open at dir_fd every change of
// a file's mode or extended attributes moves its change time, however soon
// after the last change it comes, once that time was looked at: from Linux
// 6.13 on, these file systems then take the next change's time from the
// fine clock. Elsewhere two changes within one tick of the coarse clock
// leave one time. A time of whole seconds (small inodes) is never that fine:
// see has_fine_change_time. dev receives the directory's device: a file of
// another (mounted over a name, or reached through a link) is not vouched for.
bool change_time_moves_on_each_change(int dir_fd, dev_t& dev);
inline bool has_fine_change_time(const struct stat& st) { return st.st_ctim.tv_nsec != 0; }

inline bool same_change_time(const struct stat& a, const struct stat& b) {
  return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// True when the name is a symbolic link that leads nowhere.
bool is_dangling_link(const AtName& at);

// What opening the name reached.
enum class Reached {
  Open,    // fd is open, st its fstat: a regular file, the one the name led to
  NoFile,  // a FIFO, a socket, a device node or a directory: not opened
  Moved,   // the name changed between the look and the open: look again
  Failed,  // err says why; a dangling link is ENOENT with link set
};
// A look the program took at the name moments ago, with no outside moment
// since: its stat (through a link, the target's), and whether the name was
// a link.
struct Look {
  struct stat st {};
  bool link = false;
};
struct Opened {
  int fd = -1;
  struct stat st {};
  bool link = false;  // the name is a symbolic link
  int err = 0;
};

// Opens the regular file the name leads to with flags: looked at first, so
// that nothing else is ever opened (a program at the other end of a FIFO
// sees no open), and what was opened checked to be what was looked at. With
// look given, that look serves.
Reached open_regular(const AtName& at, int flags, Opened& opened, const Look* look = nullptr);

Access access_of(bool readable, bool writable);

}  // namespace velta::host
