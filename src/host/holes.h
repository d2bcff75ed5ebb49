// Holes of sparse files: found in a source before each piece is copied, and
// kept as holes in the copy, so that a file of a few blocks and a large size
// takes a few blocks again and no time for what it does not hold.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace velta::host {

// True when a regular file may hold holes: fewer blocks than its bytes.
inline bool may_hold_holes(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_blocks * std::int64_t{512} < st.st_size;
}

// At fd's position: the length of the hole that starts there (0 when data
// stands there, or past the file's end, or when the file system cannot
// say); data_left receives the length of the run of data that starts there
// when there is one (-1 when unknown). The position is left where it was.
std::int64_t hole_at(int fd, std::int64_t* data_left);

// Gives the file at fd a hole of length bytes at its position and moves the
// position past it, when the position stands at or past the file's end (no
// stored byte is passed over). False, with nothing changed, otherwise or when
// the file cannot grow so: the caller then writes the bytes.
bool extend_by_hole(int fd, std::int64_t length);

// True when every byte of data is zero.
bool all_zero(const char* data, std::size_t size);

}  // namespace velta::host
