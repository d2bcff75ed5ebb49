// The DOS names of a Linux directory's entries, listed for the user, who
// otherwise meets an alias only when a copy shows it.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/dir_cache.h"
#include "host/display_width.h"
#include "host/dos_attrib.h"
#include "host/dos_names.h"
#include "host/linux_host.h"

namespace velta {

namespace {

// The columns of a line: the DOS name, what the entry is, its hidden and
// system marks, its Linux name.
constexpr std::size_t kNameColumns = 12;

std::string upper(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The text padded with blanks to the columns given, by the width a terminal
// shows it in.
std::string padded(std::string text, std::size_t columns) {
  const std::size_t width = host::display_width(text);
  if (width < columns) text.append(columns - width, ' ');
  return text;
}

std::string link_target(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// One entry's line: a directory (a link to one too) <DIR>, a link to
// anything else <LNK>, H and S as its attribute word has them, and a link's
// target after its name.
std::string entry_line(const std::string& dos_name, const std::string& path,
                       std::string_view host_name) {
  struct stat link {};
  struct stat st {};
  const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  const bool found = ::stat(path.c_str(), &st) == 0;
  const bool is_dir = found && S_ISDIR(st.st_mode);
  std::uint16_t attrib = 0;
  if (found) attrib = host::get_dos_attributes(path.c_str(), st, std::string(host_name).c_str());
  std::string line = padded(upper(dos_name), kNameColumns);
  line += is_dir ? " <DIR> " : is_link ? " <LNK> " : "       ";
  line += (attrib & ATTR_HIDDEN) != 0 ? 'H' : ' ';
  line += (attrib & ATTR_SYSTEM) != 0 ? 'S' : ' ';
  line += "  " + host::printable_name(host_name);
  if (is_link) line += " -> " + host::printable_name(link_target(path));
  return line + "\n";
}

}  // namespace

bool list_dos_names(const std::string& dir, std::FILE* out, std::string& error) {
  host::DirCache cache;
  int err = 0;
  std::shared_ptr<const host::Listing> listing = cache.get(dir, err);
  if (!listing) {
    error = dir + ": " + std::strerror(err);
    return false;
  }
  const std::string base = dir.back() == '/' ? dir : dir + "/";
  for (std::uint32_t entry : listing->sorted()) {
    const std::string_view host_name = listing->host_name(entry);
    const std::string line =
        entry_line(listing->dos_name(entry), base + std::string(host_name), host_name);
    std::fputs(line.c_str(), out);
  }
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    error = std::string("cannot write the list: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace velta
