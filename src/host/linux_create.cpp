// Creates: a new file, and a create over an existing one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/dos_attrib.h"
#include "host/errno_map.h"
#include "host/file_checks.h"
#include "host/file_keeping.h"
#include "host/linux_host_impl.h"
#include "host/password.h"
#include "host/sharing.h"

namespace velta::host {

namespace {

// A file this process created under its name (open at fd) that it gives up:
// it is unlinked only while the name still leads to it and no other open
// holds it. Another user who opened it in the meantime keeps it.
void discard_created(int fd, const AtName& at) {
  if (still_named(fd, at) && share_probe_unused(fd) == 0 && still_named(fd, at)) {
    ::unlinkat(at.dir, at.name.c_str(), 0);
  }
}

}  // namespace

void LinuxHost::note_create(const ResolvedName& r, std::int16_t handle) {
  last_create_.valid = handle >= 0;
  if (handle < 0) return;
  drives_.note_made(r);
  last_create_.rule = {r.dir, fold_name(r.component), r.exists() ? r.host_name : r.new_name};
  last_create_.handle = handle;
}

// As cp gives a new file: the source's permission bits and the owner's write
// bit (read-only travels as the attribute word, where the command sets it),
// less the umask, which the create applies; with no source, 0666 less it.
mode_t LinuxHost::new_file_mode() const {
  if (!last_source_.valid) return 0666;
  return (last_source_.mode & 0777) | S_IWUSR;
}

std::int16_t LinuxHost::create(const char* name, std::uint16_t attrib) {
  return create_named(name, attrib, source_rule(), new_file_mode(), nullptr);
}

std::int16_t LinuxHost::create_copy(std::int16_t source, const char* name, std::uint16_t attrib) {
  check_break();
  const OpenHandle* from = handle_of(source);
  if (from == nullptr) return -ERR_INVALID_HANDLE;
  if (from->kind != HandleKind::File || !from->regular || !from->identity_known) {
    return -ERR_INVALID_FUNCTION;
  }
  // Taken out of the handle: a create may move the table of handles.
  const NameRule rule{std::string(), from->opened_as, from->entry};
  const FileId id{from->dev, from->ino};
  const std::int16_t handle = create_named(name, attrib, &rule, (from->mode & 0777) | S_IWUSR, &id);
  return handle == kIsSource ? -ERR_SAME_AS_SOURCE : handle;
}

std::int16_t LinuxHost::create_named(const char* name, std::uint16_t attrib,
                                     const NameRule* source_rule, mode_t mode,
                                     const FileId* source) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Each attempt takes the directories afresh.
    begin_request();
    ResolvedName r;
    // A copy under its source's DOS name is made under the source's Linux
    // name, one under a name derived from it under the same derived from
    // the Linux name.
    NameUse use;
    use.destination = true;
    use.source = source_rule;
    use.derived_from = source_rule;
    if (std::int16_t err = drives_.resolve(name, r, use); err < 0) return err;
    if (r.device != Device::None) {
      // A device is no copy of a file: the caller asks by name.
      if (source != nullptr) return -ERR_INVALID_FUNCTION;
      last_create_.valid = false;
      return open_device(r, false, true);
    }
    // A name that could mean several files makes none and empties none.
    if (r.names_dir || r.ambiguous) return -ERR_ACCESS_DENIED;
    // No password is that long: refused as a source's would be.
    if (r.password.size() > PASSWORD_MAX) return -ERR_INVALID_PASSWORD;
    if (free_handle() < 0) return -ERR_TOO_MANY_OPEN_FILES;
    const std::int16_t handle = create_resolved(r, attrib, mode, source);
    if (handle == kNameMoved) continue;
    if (handle == kIsSource) return handle;
    note_create(r, handle);
    return handle;
  }
  last_create_.valid = false;
  return -ERR_SHARING_VIOLATION;
}

std::int16_t LinuxHost::create_resolved(const ResolvedName& r, std::uint16_t attrib, mode_t mode,
                                        const FileId* source) {
  const std::int16_t handle = r.exists() ? create_existing(r, source) : create_new(r, attrib, mode);
  if (handle < 0) return handle;
  OpenHandle& h = handles_[static_cast<std::size_t>(handle)];
  // Emptied or new: changed, whatever is written to it.
  h.changed = true;
  h.dir_hold = r.dir_fd;
  h.dir = r.dir;
  h.entry = r.exists() ? r.host_name : r.new_name;
  return handle;
}

std::int16_t LinuxHost::create_existing(const ResolvedName& r, const FileId* source) {
  AtName at = r.at();
  const int flags = open_flags(false, true);
  Opened o;
  switch (open_regular(at, flags, o)) {
    case Reached::Open:
      break;
    case Reached::NoFile:
      return -ERR_ACCESS_DENIED;
    case Reached::Moved:
      return kNameMoved;
    case Reached::Failed: {
      // A link that leads nowhere is not written through; a name gone
      // meanwhile is looked up again. A file these checks refuse answers as
      // they do.
      if (o.err == ENOENT) return o.link ? -ERR_ACCESS_DENIED : kNameMoved;
      struct stat st {};
      if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) return dos_failure(o.err);
      if (source != nullptr && source->is(st)) return kIsSource;
      if (get_dos_attributes(at, st, r.host_name.c_str()) & kRefusesCreate) {
        return -ERR_ACCESS_DENIED;
      }
      return dos_failure(o.err);
    }
  }
  const int fd = o.fd;
  const struct stat& st = o.st;
  auto refuse = [fd](std::int16_t answer) {
    ::close(fd);
    return answer;
  };
  // The source itself: opened, not yet locked, nothing of it lost.
  if (source != nullptr && source->is(st)) return refuse(kIsSource);
  // As on a DOS host, also for root: these files are not created over.
  if (get_dos_attributes_of(fd, st, r.host_name.c_str()) & kRefusesCreate) {
    return refuse(-ERR_ACCESS_DENIED);
  }
  // Everything is checked before a byte of the file is lost. A create
  // denies writing to others: two users filling one file at once would each
  // leave the other's copy torn, so the second is refused instead.
  const bool granted = share_open(fd, Access::Write, SHARE_CREATE, flags) == 0;
  // Another user may have deleted or renamed the file between the open and
  // the locks: then this create comes after that, and starts again.
  if (!still_named_as(st, at)) return refuse(kNameMoved);
  if (!granted) return refuse(-ERR_SHARING_VIOLATION);
  if (std::int16_t pw = check_password_of(fd, r.password.c_str()); pw < 0) return refuse(pw);
  // The new content goes into a file of its own that takes the name when it
  // is whole; the old file, its locks held, stays what every other user
  // sees until then. A name that is a link is written through, in place.
  const int fresh = o.link ? -1 : make_replacement(fd, st, at);
  if (fresh == -2) return refuse(dos_failure(errno));
  if (fresh >= 0) {
    // Nobody else can reach it before it has its name: no gate to pass.
    share_take_unreached(fresh, Access::Write, SHARE_CREATE, O_RDWR);
    OpenHandle h = file_handle(fresh, false, true);
    h.old_fd = fd;
    h.at = at;
    note_identity(h, st);
    return install(std::move(h));
  }
  if (::ftruncate(fd, 0) != 0) return refuse(dos_failure(errno));
  OpenHandle h = file_handle(fd, false, true);
  h.made = true;
  h.at = at;
  note_identity(h, st);
  return install(std::move(h));
}

std::int16_t LinuxHost::create_new(const ResolvedName& r, std::uint16_t attrib, mode_t mode) {
  // A source's Linux name is an existing name, whatever characters it holds.
  if (!r.kept_name && !is_creatable_name(r.new_name)) return -ERR_ACCESS_DENIED;
  const AtName at = r.at_for(r.new_name);
  const char* path = at.path.c_str();
  // Opened for reading too (a new file always can be), which lets the
  // sharing locks take a shared slot; the handle still only writes.
  const int flags = open_flags(true, true);
  // The file is made where nobody reaches it by its name, takes its locks
  // and only then gets its name: nobody can open it before its creator
  // holds them. Without a name where the file system can; else under a name
  // of this program's own beside it; else, where the file system cannot
  // give that a name without replacing what may have come meanwhile, under
  // its name, given up only while it is still this process's own.
  enum class Made { Unnamed, Aside, Named };
  Made made = Made::Unnamed;
  NewFileWord own_word;
  AtName made_at = at;
  int fd = open_unnamed_in(at, flags, mode);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return dos_failure(errno);
    made = Made::Aside;
    fd = open_aside(at, flags, mode, made_at);
    if (fd < 0) return dos_failure(errno);
  }
  for (;;) {
    if (made == Made::Named) {
      made_at = at;
      fd = ::openat(at.dir, at.name.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0) {
        // Someone else made it just now: create over it as over any file.
        if (errno != EEXIST) return dos_failure(errno);
        cache_.forget(r.dir);
        return kNameMoved;
      }
    }
    auto drop = [&] {
      if (made == Made::Aside && still_named(fd, made_at)) {
        ::unlinkat(made_at.dir, made_at.name.c_str(), 0);
      }
      if (made == Made::Named) discard_created(fd, at);
      ::close(fd);
    };
    // An unnamed file is out of everyone else's reach: its locks need no gate.
    const bool granted = made == Made::Unnamed
                             ? share_take_unreached(fd, Access::Write, SHARE_CREATE, flags) == 0
                             : share_open(fd, Access::Write, SHARE_CREATE, flags) == 0;
    if (!granted) {
      drop();
      return -ERR_SHARING_VIOLATION;
    }
    own_word = note_new_file(fd, path);
    if (!r.password.empty() && store_password(fd, r.password.c_str()) < 0) {
      drop();
      return -ERR_ACCESS_DENIED;
    }
    int err = 0;
    if (made == Made::Unnamed) err = link_unnamed(fd, at.dir, at.name.c_str());
    if (made == Made::Aside) err = name_aside(made_at, at);
    if (made == Made::Aside && err == EOPNOTSUPP) {
      drop();
      made = Made::Named;
      continue;
    }
    if (err != 0) {
      drop();
      if (err != EEXIST) return dos_failure(err);
      // The name appeared meanwhile: create over what holds it.
      cache_.forget(r.dir);
      return kNameMoved;
    }
    break;
  }
  cache_.added(r.dir, r.new_name);
  OpenHandle h = file_handle(fd, false, true);
  h.made = true;
  h.at = at;
  if (attrib & kRefusesCreate) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) set_dos_attributes(at, st, attrib);
  } else {
    // The word just stored has archive: the close need not read it again.
    h.archive_stored = true;
    h.own_word = own_word;
  }
  return install(std::move(h));
}

}  // namespace velta::host
