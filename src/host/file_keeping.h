// What keeps a user's file whole while it is being written over: a create
// over an existing file writes a new unnamed file that takes the name only
// when it is complete, and a write under the end of an opened file first
// puts aside what it covers, so that either can be undone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "host/at_name.h"

namespace velta::host {

// Makes an unnamed file in the directory at (O_TMPFILE): the descriptor, or
// -1 with errno set.
int open_unnamed_in(const AtName& at, int flags, mode_t mode);

// Gives the unnamed file at fd a name (EEXIST when the name is taken). 0, or
// the errno.
int link_unnamed(int fd, int dir, const char* name);

// Makes a new file beside at under a name of this program's own that no
// user picks (where the file system takes no unnamed file), with flags and
// mode: the descriptor, with aside set to where it stands; -1 with errno set.
int open_aside(const AtName& at, int flags, mode_t mode, AtName& aside);

// Gives the file made aside the name at, unless that name is taken meanwhile
// (EEXIST): renamed in one step, or where the file system cannot rename so,
// linked there and unlinked aside. 0, or the errno; EOPNOTSUPP when the file
// system can do neither (the file is still aside).
int name_aside(const AtName& aside, const AtName& at);

// The new file that is to replace the existing regular file old (open at
// old_fd, described by st, named by at), made as the old one is: its mode,
// owner and group, and its extended attributes (the stored DOS attributes
// and the password among them). The descriptor, opened for reading and
// writing; -1 when the file cannot be made so (another owner's file, more
// than one link, a directory the user may not write, a file system without
// unnamed files): the caller then writes over the file in place. A failure
// that would refuse any file (a full inode table, no descriptors left)
// answers -2 with errno set.
int make_replacement(int old_fd, const struct stat& st, const AtName& at);

// Puts the complete replacement at fd in the place of the name: linked under
// a name of its own in the same directory and renamed over the old one,
// which is one step for every other user. 0, or the errno (then nothing has
// changed and no other name is left).
int commit_replacement(int fd, const AtName& at);

// What writes through one descriptor covered of the file's content as it
// was opened, kept in an unnamed file at the same offsets.
struct KeptContent {
  off_t size = -1;  // the file's size at the open; -1: nothing to keep
  off_t from = -1;  // the start of what is kept; -1: nothing yet
  int fd = -1;      // the unnamed file
};

// Before a change of the file at fd from offset at on (a write, a cut),
// puts aside what of the opened content lies from there on and is not kept
// yet; near is the file's name, whose directory holds the unnamed file where
// it can. 0, or the errno: the change must then not be made.
int keep_before_change(int fd, KeptContent& kept, off_t at, const AtName& near);

// The file at fd back to the content it was opened with. 0, or the errno.
int put_back_kept(int fd, const KeptContent& kept);

void drop_kept(KeptContent& kept);

}  // namespace velta::host
