// DOS attributes of host files: read-only, hidden, system, archive.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace velta::host {

// The attribute word of the file or directory at path; st is its stat and
// name its own last component (a name starting with '.' is hidden).
std::uint16_t get_dos_attributes(const char* path, const struct stat& st, const char* name);

// Gives the file at path the attribute word (the directory bit is ignored).
// 0, or -5 when it cannot be stored.
std::int16_t set_dos_attributes(const char* path, const struct stat& st, std::uint16_t attrib);

// A file this host has just created (fd open on it, path its name).
void note_new_file(int fd, const char* path);

}  // namespace velta::host
