// DOS attributes of host files: read-only, hidden, system, archive.
//
// They are kept where Samba keeps them, in the extended attribute
// user.DOSATTRIB, so that a directory shared with Samba shows its clients the
// same attributes. Read-only is also the absence of every write permission
// bit; a file is read-only when either says so.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "host/at_name.h"

namespace velta::host {

// The attribute word of the file or directory at path; st is its stat and
// name its own last component (a name starting with '.' is hidden when no
// attributes are stored).
std::uint16_t get_dos_attributes(const AtName& at, const struct stat& st, const char* name);
inline std::uint16_t get_dos_attributes(const char* path, const struct stat& st, const char* name) {
  return get_dos_attributes(at_path(path), st, name);
}
// The same for the file open at fd (not O_PATH); name must be given.
std::uint16_t get_dos_attributes_of(int fd, const struct stat& st, const char* name);

// The word of an entry a search delivers, as get_dos_attributes gives it,
// and whether the names of its extended attributes were read and hold no
// password: where the kernel lists them by directory, a file that stores
// neither costs one request.
struct EntryWord {
  std::uint16_t attrib = 0;
  bool no_password = false;
};
EntryWord get_entry_word(const AtName& at, const struct stat& st, const char* name);

// Gives the file at path the attribute word (the directory and volume bits
// are ignored). 0, or -5 when it cannot be stored: read-only always goes to
// the permission bits, while hidden, system and archive need the extended
// attribute, unless the word asks for no more than a file without stored
// attributes shows anyway.
std::int16_t set_dos_attributes(const AtName& at, const struct stat& st, std::uint16_t attrib);
inline std::int16_t set_dos_attributes(const char* path, const struct stat& st,
                                       std::uint16_t attrib) {
  return set_dos_attributes(at_path(path), st, attrib);
}

// The same for the file open at fd (not O_PATH); name is its own last
// component.
std::int16_t set_dos_attributes_of(int fd, const struct stat& st, std::uint16_t attrib,
                                   const char* name);

// What note_new_file stored: the word, when it could be stored, and the
// file's mode from the same look (0 when unknown).
struct NewFileWord {
  bool stored = false;
  std::uint16_t attrib = 0;
  mode_t mode = 0;
};

// A file this host has just created (fd open on it, path its name): it gets
// archive, and hidden too when its name starts with '.', as it would show
// without stored attributes.
NewFileWord note_new_file(int fd, const char* path);

// True when giving a file the word attrib would change nothing, where the
// file's stored word is the one note_new_file stored (word.stored) and its
// mode is word.mode: its create left it as the word asks.
bool new_file_shows(const NewFileWord& word, std::uint16_t attrib);

// The creation time stored with the attributes of the file at (the one
// Samba's clients see), as seconds and nanoseconds of the epoch; false when
// none is stored.
bool stored_creation_time(const AtName& at, std::int64_t& seconds, std::uint32_t& nanoseconds);

// The file at new_fd, made to replace the regular file open at old_fd (st
// its stat, name its last component), keeps its creation time: where the
// old one stores no attributes (a stored word travels with its other
// extended attributes), the new one gets a word that shows what the old one
// showed, with the old one's birth time. path is the file's name.
void keep_creation_time(int old_fd, const struct stat& st, int new_fd, const char* path);

// A file written through this host (fd open on it) is changed: it gets the
// archive bit, as a DOS host and Samba mark a changed file, so that a backup
// that takes only files with the bit set never misses it. Where nothing is
// stored the file shows archive anyway, and is left so.
void mark_archive_of(int fd);

}  // namespace velta::host
