#include "host/drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "host/errno_map.h"
#include "host/host.h"

namespace velta::host {

namespace {

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// "readme." names readme: a final '.' ends an empty extension.
std::string without_final_dot(std::string component) {
  if (component.size() > 1 && component.back() == '.' &&
      component.find_first_not_of('.') != std::string::npos) {
    component.pop_back();
  }
  return component;
}

std::string join(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string upper_name(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The host name of the entry that component denotes in the directory at dir:
// from its listing, or, where the directory cannot be listed, the name as
// given, then in lower and then in upper case, the first that exists (the
// user's own permissions deciding). 0, ENOENT, or the errno of the lookup.
int entry_of(const std::string& dir, const Listing* listing, const std::string& component,
             std::string& host_name) {
  if (listing != nullptr) {
    const std::uint32_t entry = listing->find(component);
    if (entry == Listing::kNoEntry) return ENOENT;
    host_name = listing->host_name(entry);
    return 0;
  }
  int error = ENOENT;
  for (const std::string& candidate : {component, fold_name(component), upper_name(component)}) {
    struct stat st {};
    if (::lstat(join(dir, candidate).c_str(), &st) == 0) {
      host_name = candidate;
      return 0;
    }
    if (errno != ENOENT) error = errno;
  }
  return error;
}

}  // namespace

bool NameRule::covers(const std::string& in_dir, std::string_view component) const {
  if (!dir.empty() && dir != in_dir) return false;
  const std::string folded = fold_name(component);
  return folded == dos_name || folded == fold_name(host_name);
}

std::string ResolvedName::path() const { return names_dir ? dir : join(dir, host_name); }

std::string ResolvedName::path_for(const std::string& name) const { return join(dir, name); }

AtName ResolvedName::at() const {
  if (names_dir) return at_path(path());
  return at_for(host_name);
}

AtName ResolvedName::at_for(const std::string& name) const {
  std::string whole = path_for(name);
  if (dir_fd == nullptr || name.empty()) return at_path(whole);
  return {dir_fd->fd(), name, std::move(whole)};
}

int drive_holding(const Settings& settings, const std::string& path) {
  int best = -1;
  std::size_t best_length = 0;
  if (path.empty()) return best;
  for (int d = 0; d < DRIVE_COUNT; ++d) {
    const std::string& root = settings.drive_roots[d];
    if (root.empty()) continue;
    bool inside = root == "/" || path == root ||
                  (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
    if (inside && (best < 0 || root.size() > best_length)) {
      best = d;
      best_length = root.size();
    }
  }
  return best;
}

Drives::Drives(const Settings& settings, DirCache& cache)
    : roots_(settings.drive_roots.begin(), settings.drive_roots.end()),
      current_(DRIVE_COUNT),
      cache_(cache) {
  path_sep_ = settings.switch_char != '/' ? '/' : '\\';
  other_sep_ = path_sep_ == '/' ? '\\' : '/';

  // The default drive is the one whose root holds the working directory.
  // The program is not started elsewhere (create_linux_host refuses); a host
  // made directly there starts at the lowest mapped drive's root.
  char cwd[PATH_MAX];
  std::string work = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  const int best = drive_holding(settings, work);
  if (best >= 0) {
    default_drive_ = static_cast<std::uint16_t>(best);
    std::string below = work.substr(roots_[best] == "/" ? 1 : roots_[best].size());
    for (std::string& part : split(below, '/')) {
      if (!part.empty()) current_[best].push_back(std::move(part));
    }
  } else {
    for (int d = 0; d < DRIVE_COUNT; ++d) {
      if (!roots_[d].empty()) {
        default_drive_ = static_cast<std::uint16_t>(d);
        break;
      }
    }
  }
}

std::string Drives::host_path(int drive, const std::vector<std::string>& parts) const {
  std::string path = roots_[drive];
  for (const std::string& part : parts) path = join(path, part);
  return path;
}

std::int16_t Drives::resolve(const char* name, ResolvedName& out, bool search,
                             const NameRule* rule) {
  out = ResolvedName{};
  std::string_view text = name;
  if (std::size_t semi = text.find(';'); semi != std::string_view::npos) {
    out.password = std::string(text.substr(semi + 1));
    text = text.substr(0, semi);
  }
  int drive = default_drive_;
  if (text.size() >= 2 && text[1] == ':') {
    unsigned char letter = fold_char(static_cast<unsigned char>(text[0]));
    if (letter < 'a' || letter > 'z') return -ERR_INVALID_DRIVE;
    drive = letter - 'a';
    text.remove_prefix(2);
  }
  if (roots_[drive].empty()) return -ERR_INVALID_DRIVE;
  out.drive = drive;

  std::vector<std::string> parts;
  bool absolute = !text.empty() && text.front() == path_sep_;
  if (absolute) {
    text.remove_prefix(1);
  } else {
    parts = current_[drive];
  }
  std::vector<std::string> components = split(text, path_sep_);
  std::string last = std::move(components.back());
  components.pop_back();

  int err = 0;
  std::string dir = host_path(drive, parts);
  // A directory that may be searched but not listed has no listing: its
  // entries are looked up by the name as given.
  std::shared_ptr<const Listing> listing = cache_.get(dir, err, &out.dir_fd);
  if (!listing && err != EACCES) return dos_failure(err, false);
  for (const std::string& raw : components) {
    std::string component = without_final_dot(raw);
    if (component == ".") continue;
    // A directory below the one just looked at is looked up in it.
    std::shared_ptr<const DirFd> parent;
    if (component == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      if (component.empty() ||
          component.find_first_of(std::string("*?") + other_sep_) != std::string::npos) {
        return -ERR_PATH_NOT_FOUND;
      }
      std::string host_name;
      if (int lookup = entry_of(dir, listing.get(), component, host_name); lookup != 0) {
        return lookup == ENOENT ? -ERR_PATH_NOT_FOUND : dos_failure(lookup, false);
      }
      parts.push_back(std::move(host_name));
      parent = std::move(out.dir_fd);
    }
    dir = host_path(drive, parts);
    listing =
        cache_.get(dir, err, &out.dir_fd, parent.get(), parent ? parts.back() : std::string());
    if (!listing && err != EACCES) return dos_failure(err, false);
  }

  last = without_final_dot(std::move(last));
  if (last.empty() || last == "." || last == "..") {
    if (last == ".." && !parts.empty()) parts.pop_back();
    out.names_dir = true;
    out.dir_fd.reset();
    out.leaf = parts.empty() ? std::string() : parts.back();
    out.dir = host_path(drive, parts);
    if (last == "..") {
      listing = cache_.get(out.dir, err);
      if (!listing && err != EACCES) return dos_failure(err, false);
    }
    return 0;
  }
  out.dir = std::move(dir);
  out.device = device_of(last);
  if (out.device != Device::None) {
    out.component = fold_name(last);
    if (out.component.back() == ':') out.component.pop_back();
    return 0;
  }
  out.component = std::move(last);
  if (!search && rule != nullptr && rule->covers(out.dir, out.component)) {
    out.component = rule->host_name;
    out.kept_name = true;
    // The entry of exactly that name, from the listing, or by the name
    // itself where there is no listing to ask.
    struct stat st {};
    const bool there = listing != nullptr
                           ? listing->find_exact(rule->host_name) != Listing::kNoEntry
                           : ::lstat(join(out.dir, rule->host_name).c_str(), &st) == 0;
    if (there) out.host_name = rule->host_name;
    return 0;
  }
  if (!search && out.component.find_first_of(std::string("*?") + other_sep_) == std::string::npos) {
    int lookup = entry_of(out.dir, listing.get(), out.component, out.host_name);
    if (lookup != 0 && lookup != ENOENT) return dos_failure(lookup, true);
  }
  return 0;
}

}  // namespace velta::host
