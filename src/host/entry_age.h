// Which of two directory entries came first, as the file system keeps it.
#pragma once

#include <string_view>

#include "host/listing.h"

namespace velta::host {

// The age of the entry name of the directory open at dir_fd (at path): the
// creation time stored with its attributes (the one Samba's clients see,
// which a file written over by this host keeps), else its birth time where
// the file system keeps one (statx), and its inode number, which breaks ties
// and stands alone where there is neither. False when it cannot be read.
bool read_entry_age(int dir_fd, const std::string& path, std::string_view name, EntryAge& age);

}  // namespace velta::host
