// The drive map, each drive's current directory, and the resolution of DOS
// names into host paths through the directory cache.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/at_name.h"
#include "host/dir_cache.h"
#include "host/dos_names.h"
#include "host/settings.h"
#include "host/typed_names.h"

namespace velta::host {

struct ResolvedName {
  int drive = 0;
  std::string dir;        // host path of the directory that holds the last component
  std::string host_name;  // the existing entry's host name; empty when none
  std::string component;  // the last component as given, password and a final '.' removed
  std::string new_name;   // the host name a create makes when there is no entry
  std::string password;   // the text after the first ';', if any
  std::string leaf;       // host name of the named directory itself (names_dir)
  Device device = Device::None;
  bool names_dir = false;               // the name denotes dir itself ("", '.', '..', a root)
  std::shared_ptr<const DirFd> dir_fd;  // dir, open, when its listing was read
  bool kept_name = false;               // new_name is a source's Linux name or derived from it
  bool derived = false;                 // new_name is derived from a source's Linux name
  bool ambiguous = false;               // several entries fold alike to the name and none is meant
  bool exists() const { return names_dir || !host_name.empty(); }
  std::string path() const;  // the host path of what the name denotes
  std::string path_for(const std::string& name) const;
  // What the name denotes, or the entry name in dir, relative to dir_fd.
  AtName at() const;
  AtName at_for(const std::string& name) const;
};

// A last component that stands for a Linux name: dos_name (folded), or
// host_name in any case, in the directory dir (in any directory when dir is
// empty) reaches the entry of exactly host_name there, or none when there is
// none; so a copy made under a source's own name keeps its Linux spelling.
struct NameRule {
  std::string dir;
  std::string dos_name;
  std::string host_name;
  bool covers(const std::string& in_dir, std::string_view component) const;
};

// A DOS name that a search delivered from the directory dir (folded).
struct FoundName {
  std::string dir;
  std::string dos_name;
  // A source was opened as this entry: a name that reads the same in a
  // later open was typed, as an added source is (`Pic.JPG+pic.jpg dir`).
  bool opened = false;
};

// What a request makes of a name, besides the name itself.
struct NameUse {
  bool search = false;       // the last component is a pattern and is not looked up
  bool destination = false;  // where a copy goes: of two spellings typed, the destination's
  // The rule of the last create: decides the last component before all else.
  const NameRule* created = nullptr;
  // The rule of the last source: a create under its DOS name keeps its Linux
  // name, unless the user typed the name.
  const NameRule* source = nullptr;
  // The source that a name derived from a typed pattern was derived from.
  const NameRule* derived_from = nullptr;
  // The name a search last delivered: that DOS name, not a spelling typed
  // (for names of sources: a destination typed is the one written).
  const FoundName* found = nullptr;
};

// The drive whose root holds the directory at path (the deepest such root),
// or -1 when none does.
int drive_holding(const Settings& settings, const std::string& path);

class Drives {
 public:
  Drives(const Settings& settings, DirCache& cache);

  std::uint16_t default_drive() const { return default_drive_; }
  char path_sep() const { return path_sep_; }

  // Resolves name. The directory part must exist; the last component need
  // not (host_name stays empty). Each component reaches the entry its
  // spelling typed names, else its DOS name, else the one entry that folds
  // alike; see NameUse for the rules of copies. 0, or the negated DOS error.
  std::int16_t resolve(const char* name, ResolvedName& out, const NameUse& use = {});

  // The text of a command this host delivered to the program.
  void record_command(std::string_view text);
  // A create of r made or wrote the entry r leads to.
  void note_made(const ResolvedName& r);
  // The name last resolved was a source's search: the requests of the file
  // it finds take the spellings it took.
  void source_searched();

  // The listing of a resolved name's directory.
  std::shared_ptr<const Listing> listing(const std::string& dir, int& err,
                                         std::shared_ptr<const DirFd>* dir_fd = nullptr) {
    return cache_.get(dir, err, dir_fd);
  }

 private:
  std::string host_path(int drive, const std::vector<std::string>& parts) const;
  std::string typed(std::string_view name, std::size_t begin, std::size_t end,
                    TypedNames::Role role);
  std::string given(const std::string& component) const;
  void note_ambiguous(const std::string& dir, const Listing& listing, std::string_view spelling);

  std::vector<std::string> roots_;
  std::vector<std::vector<std::string>> current_;  // host names below each root
  std::vector<std::string> current_dirs_;          // the host path of each current directory
  std::uint16_t default_drive_ = 0;
  char path_sep_ = '\\';
  char other_sep_ = '/';
  DirCache& cache_;
  TypedNames typed_;
  // The latest place in the text that a spelling of the last resolve came
  // from, or none.
  std::size_t typed_used_ = static_cast<std::size_t>(-1);
  std::set<std::string> noted_;  // ambiguous names already said, in this command
  // The entries that creates under derived names made or wrote in this
  // command, as hashes of their paths.
  std::unordered_set<std::uint64_t> made_;
};

}  // namespace velta::host
