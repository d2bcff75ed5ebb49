// The DOS names of a Linux directory's entries, listed for the user, who
// otherwise meets an alias only when a copy shows it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/dir_cache.h"
#include "host/dos_names.h"
#include "host/linux_host.h"

namespace velta {

namespace {

std::string upper(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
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
    struct stat st {};
    const bool is_dir =
        ::stat((base + std::string(host_name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::fprintf(out, "%-12s %-5s  %s\n", upper(listing->dos_name(entry)).c_str(),
                 is_dir ? "<DIR>" : "", host::printable_name(host_name).c_str());
  }
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    error = std::string("cannot write the list: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace velta
