#include "host/drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>

#include "host/case_fold.h"
#include "host/derived_names.h"
#include "host/errno_map.h"
#include "host/host.h"

namespace velta::host {

namespace {

// The components of text between separators, as places in it.
std::vector<std::pair<std::size_t, std::size_t>> split(std::string_view text, std::size_t from,
                                                       char sep) {
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  for (std::size_t start = from;;) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(start, text.size());
      return parts;
    }
    parts.emplace_back(start, end);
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

// The host name of the entry that component reaches in the directory at
// dir: from its listing (see Listing::lookup; given, when no spelling can be
// known), or, where the directory cannot be listed, the spelling typed, the
// name as given, then in lower and then in upper case, the first that exists
// (the user's own permissions deciding). 0, ENOENT, EEXIST when several fold
// alike and none is meant, or the errno of the lookup.
int entry_of(const std::string& dir, const Listing* listing, const std::string& component,
             const std::string& typed, const std::string& given, std::string& host_name) {
  if (listing != nullptr) {
    const Listing::Found found = listing->lookup(component, typed, given);
    if (found.ambiguous) return EEXIST;
    if (found.entry == Listing::kNoEntry) return ENOENT;
    host_name = listing->host_name(found.entry);
    return 0;
  }
  int error = ENOENT;
  for (const std::string& candidate :
       {typed, component, fold_name(component), upper_name(component)}) {
    if (candidate.empty()) continue;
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
  return fold_equal(component, dos_name) || fold_equal(component, host_name);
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
      path_sep_(settings.switch_char != '/' ? '/' : '\\'),
      other_sep_(path_sep_ == '/' ? '\\' : '/'),
      cache_(cache),
      typed_(path_sep_, static_cast<char>(settings.switch_char)) {
  // The default drive is the one whose root holds the working directory.
  // The program is not started elsewhere (create_linux_host refuses); a host
  // made directly there starts at the lowest mapped drive's root.
  char cwd[PATH_MAX];
  std::string work = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  const int best = drive_holding(settings, work);
  if (best >= 0) {
    default_drive_ = static_cast<std::uint16_t>(best);
    std::string below = work.substr(roots_[best] == "/" ? 1 : roots_[best].size());
    for (const auto& [begin, end] : split(below, 0, '/')) {
      if (end > begin) current_[best].push_back(below.substr(begin, end - begin));
    }
  } else {
    for (int d = 0; d < DRIVE_COUNT; ++d) {
      if (!roots_[d].empty()) {
        default_drive_ = static_cast<std::uint16_t>(d);
        break;
      }
    }
  }
  for (int d = 0; d < DRIVE_COUNT; ++d) current_dirs_.push_back(host_path(d, current_[d]));
}

std::string Drives::host_path(int drive, const std::vector<std::string>& parts) const {
  // Built in place: a name deep below the root is made once a request.
  std::string path;
  std::size_t size = roots_[drive].size();
  for (const std::string& part : parts) size += part.size() + 1;
  path.reserve(size);
  path = roots_[drive];
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

namespace {

std::uint64_t path_key(const std::string& dir, const std::string& name) {
  return std::hash<std::string>{}(dir + '/' + name);
}

}  // namespace

void Drives::record_command(std::string_view text) {
  typed_.record(text);
  noted_.clear();
  made_.clear();
}

void Drives::note_made(const ResolvedName& r) {
  if (r.derived) made_.insert(path_key(r.dir, r.exists() ? r.host_name : r.new_name));
}

void Drives::source_searched() {
  if (typed_used_ != static_cast<std::size_t>(-1)) typed_.source_searched(typed_used_);
}

std::string Drives::typed(std::string_view name, std::size_t begin, std::size_t end,
                          TypedNames::Role role) {
  std::size_t at = static_cast<std::size_t>(-1);
  std::string spelling = typed_.spelling(name, begin, end, role, &at);
  if (at != static_cast<std::size_t>(-1) &&
      (typed_used_ == static_cast<std::size_t>(-1) || at > typed_used_)) {
    typed_used_ = at;
  }
  return without_final_dot(spelling);
}

// Before any command was delivered, nothing tells a spelling: a name given
// is then also looked up as it is, after the DOS names.
std::string Drives::given(const std::string& component) const {
  return typed_.known() ? std::string() : component;
}

// Says once a command which entries an ambiguous name could mean, by their
// Linux names and DOS names.
void Drives::note_ambiguous(const std::string& dir, const Listing& listing,
                            std::string_view spelling) {
  if (!noted_.insert(dir + '/' + fold_key(spelling)).second) return;
  std::string line = "velta-copy: " + printable_name(spelling) + " could mean";
  const std::vector<std::uint32_t> alike = listing.fold_alike(spelling);
  for (std::size_t i = 0; i < alike.size(); ++i) {
    line += i == 0 ? " " : i + 1 == alike.size() ? " or " : ", ";
    const std::string dos = upper_name(listing.dos_name(alike[i]));
    line += printable_name(listing.host_name(alike[i])) + " (" + (dos.empty() ? "-" : dos) + ")";
  }
  line += " in " + printable_name(dir) + ": give the name as it is spelt, or its DOS name\n";
  std::fputs(line.c_str(), stderr);
}

std::int16_t Drives::resolve(const char* name, ResolvedName& out, const NameUse& use) {
  out = ResolvedName{};
  typed_used_ = static_cast<std::size_t>(-1);
  std::string_view text = name;
  if (std::size_t semi = text.find(';'); semi != std::string_view::npos) {
    out.password = std::string(text.substr(semi + 1));
    text = text.substr(0, semi);
  }
  std::size_t at = 0;
  int drive = default_drive_;
  if (text.size() >= 2 && text[1] == ':') {
    unsigned char letter = fold_char(static_cast<unsigned char>(text[0]));
    if (letter < 'a' || letter > 'z') return -ERR_INVALID_DRIVE;
    drive = letter - 'a';
    at = 2;
  }
  if (roots_[drive].empty()) return -ERR_INVALID_DRIVE;
  out.drive = drive;

  std::vector<std::string> parts;
  bool absolute = at < text.size() && text[at] == path_sep_;
  if (absolute) {
    ++at;
  } else {
    parts = current_[drive];
  }
  std::vector<std::pair<std::size_t, std::size_t>> components = split(text, at, path_sep_);
  const auto [last_begin, last_end] = components.back();
  components.pop_back();
  // Requests of the file a search found name it by its DOS name: their
  // directories are the ones that search took.
  const TypedNames::Role role =
      use.destination ? TypedNames::Role::Destination
      : use.found != nullptr &&
              fold_equal(text.substr(last_begin, last_end - last_begin), use.found->dos_name)
          ? TypedNames::Role::Found
          : TypedNames::Role::Source;
  const std::string wildcards = std::string("*?") + other_sep_;

  int err = 0;
  std::string dir = absolute ? roots_[drive] : current_dirs_[drive];
  if (int opened = cache_.open_dir(dir, out.dir_fd); opened != 0) {
    return dos_failure(opened, false);
  }
  // The listing of dir, read only where a name is looked up in it, so that
  // a directory the command only fills is never listed. A directory that
  // may be searched but not listed has none: its entries are looked up by
  // the name as given.
  std::shared_ptr<const Listing> listing;
  bool listed = false;
  auto list_dir = [&]() {
    if (listed) return 0;
    listed = true;
    listing = cache_.get(dir, err);
    return listing || err == EACCES ? 0 : err;
  };
  for (const auto& [begin, end] : components) {
    std::string component = without_final_dot(std::string(text.substr(begin, end - begin)));
    if (component == ".") continue;
    // A directory below the one just looked at is looked up in it.
    std::shared_ptr<const DirFd> parent;
    if (component == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      if (component.empty() || component.find_first_of(wildcards) != std::string::npos) {
        return -ERR_PATH_NOT_FOUND;
      }
      const std::string spelling = typed(text, begin, end, role);
      if (int failed = list_dir(); failed != 0) return dos_failure(failed, false);
      std::string host_name;
      if (int lookup =
              entry_of(dir, listing.get(), component, spelling, given(component), host_name);
          lookup != 0) {
        if (lookup == EEXIST)
          note_ambiguous(dir, *listing, spelling.empty() ? component : spelling);
        return lookup == ENOENT || lookup == EEXIST ? -ERR_PATH_NOT_FOUND
                                                    : dos_failure(lookup, false);
      }
      dir = join(dir, host_name);
      parts.push_back(std::move(host_name));
      parent = std::move(out.dir_fd);
    }
    if (!parent) dir = host_path(drive, parts);
    listing.reset();
    listed = false;
    if (int opened =
            cache_.open_dir(dir, out.dir_fd, parent.get(), parent ? parts.back() : std::string());
        opened != 0) {
      return dos_failure(opened, false);
    }
  }

  std::string last = without_final_dot(std::string(text.substr(last_begin, last_end - last_begin)));
  if (last.empty() || last == "." || last == "..") {
    if (last == ".." && !parts.empty()) parts.pop_back();
    out.names_dir = true;
    out.dir_fd.reset();
    out.leaf = parts.empty() ? std::string() : parts.back();
    out.dir = host_path(drive, parts);
    if (last == "..") {
      std::shared_ptr<const DirFd> above;
      if (int opened = cache_.open_dir(out.dir, above); opened != 0) {
        return dos_failure(opened, false);
      }
    }
    return 0;
  }
  out.dir = dir;
  out.device = device_of(last);
  if (out.device != Device::None) {
    out.component = fold_name(last);
    if (out.component.back() == ':') out.component.pop_back();
    return 0;
  }
  out.component = std::move(last);
  out.new_name = out.component;
  if (use.search) return 0;

  // The entry of the last component, when there is one.
  auto look_up = [&](const std::string& component, const std::string& spelling,
                     const std::string& as_given) {
    if (int failed = list_dir(); failed != 0) return dos_failure(failed, false);
    int lookup = entry_of(out.dir, listing.get(), component, spelling, as_given, out.host_name);
    if (lookup == EEXIST) {
      out.ambiguous = true;
      note_ambiguous(out.dir, *listing, spelling.empty() ? component : spelling);
    } else if (lookup != 0 && lookup != ENOENT) {
      return dos_failure(lookup, true);
    }
    return std::int16_t{0};
  };
  // A Linux name that the rules of a copy keep: the entry of exactly that
  // name, from the listing where one is kept, else asked of the directory
  // itself, which needs no listing (a directory only filled is not listed).
  auto keep = [&](const std::string& host_name) {
    out.new_name = host_name;
    out.kept_name = true;
    if (!listed) listing = cache_.kept(out.dir);
    struct stat st {};
    const bool there =
        listing != nullptr ? listing->find_exact(host_name) != Listing::kNoEntry
        : out.dir_fd != nullptr
            ? ::fstatat(out.dir_fd->fd(), host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
            : ::lstat(join(out.dir, host_name).c_str(), &st) == 0;
    if (there) out.host_name = host_name;
    return std::int16_t{0};
  };
  if (use.created != nullptr && use.created->covers(out.dir, out.component)) {
    return keep(use.created->host_name);
  }
  // What a search just delivered is a DOS name: neither a spelling typed nor
  // a name derived.
  const bool found = use.found != nullptr && use.found->dir == out.dir &&
                     fold_equal(out.component, use.found->dos_name);
  const std::string spelling = found ? std::string() : typed(text, last_begin, last_end, role);
  if (spelling.empty()) {
    if (use.source != nullptr && use.source->covers(out.dir, out.component)) {
      return keep(use.source->host_name);
    }
    if (use.derived_from != nullptr && !found) {
      // Looked up as a name typed would be: a create over an existing file
      // of that name in another case keeps that file's Linux name.
      std::string derived = linux_derivation(out.component, use.derived_from->dos_name,
                                             use.derived_from->host_name, typed_.patterns());
      if (!derived.empty()) {
        out.new_name = derived;
        out.kept_name = true;
        out.derived = true;
        const std::int16_t looked = look_up(derived, derived, std::string());
        // Another case of the derived name (or its DOS name) that this very
        // command made, for a source that differs from this one in case
        // only, is that source's copy: this one gets a file of its own.
        if (looked == 0 && !out.ambiguous && !out.host_name.empty() && out.host_name != derived &&
            made_.count(path_key(out.dir, out.host_name)) != 0) {
          out.host_name.clear();
        }
        return looked;
      }
    }
  }
  if (!spelling.empty()) out.new_name = spelling;
  if (out.component.find_first_of(wildcards) != std::string::npos) return 0;
  return look_up(out.component, spelling, found ? std::string() : given(out.component));
}

}  // namespace velta::host
