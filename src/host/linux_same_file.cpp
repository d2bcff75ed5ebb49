// Whether two names denote the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/errno_map.h"
#include "host/linux_host_impl.h"

namespace velta::host {

std::int16_t LinuxHost::same_file(const char* first, const char* second) {
  begin_request();
  // What a name denotes: a device kind, a host path, or nothing.
  struct Identity {
    int state = 0;  // 0 nothing, 1 found, -1 cannot tell
    Device device = Device::None;
    bool has_inode = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
  };
  // con is read as the source (first) and written as the destination
  // (second): standard input and standard output. The second name is where
  // a copy goes: the destination being written when its create's handle is
  // still open, else the file a create under that name would reach.
  const NameRule* open_create =
      last_create_.valid && last_create_.handle >= 0 ? create_rule() : nullptr;
  auto identify = [this, open_create](const char* name, int con_fd, bool destination) {
    Identity id;
    ResolvedName r;
    NameUse use;
    use.destination = destination;
    use.created = destination ? open_create : nullptr;
    use.source = destination ? source_rule() : nullptr;
    use.derived_from = source_rule();
    use.found = destination ? nullptr : &last_found_;
    std::int16_t err = drives_.resolve(name, r, use);
    if (err < 0) {
      id.state =
          (err == -ERR_PATH_NOT_FOUND || err == -ERR_FILE_NOT_FOUND || err == -ERR_INVALID_DRIVE)
              ? 0
              : -1;
      return id;
    }
    if (r.device == Device::Con || r.device == Device::Nul) {
      id.state = 1;
      id.device = r.device;
      // The file behind the console handle, when it is one: x.txt con with
      // standard output on x.txt would read its own output.
      struct stat st {};
      if (r.device == Device::Con && ::fstat(con_fd, &st) == 0 && S_ISREG(st.st_mode)) {
        id.has_inode = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
      }
      return id;
    }
    if (r.device == Device::Prn && !settings_.prn_command.empty()) {
      // A print command is no file: known by its command line alone.
      id.state = 1;
      id.path = "|" + settings_.prn_command;
      return id;
    }
    AtName at;
    if (r.device != Device::None) {
      id.path = r.device == Device::Prn ? settings_.prn_path : settings_.aux_path;
      at = at_path(id.path);
    } else if (r.exists()) {
      at = r.at();
      id.path = at.path;
    } else {
      return id;
    }
    struct stat st {};
    if (::fstatat(at.dir, at.name.c_str(), &st, 0) == 0) {
      id.has_inode = true;
      id.dev = st.st_dev;
      id.ino = st.st_ino;
      id.state = 1;
    } else if (r.device != Device::None) {
      id.state = 1;  // an absent device is still known by its path
    } else {
      id.state = (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
    }
    return id;
  };
  Identity a = identify(first, STDIN_FILENO, false);
  Identity b = identify(second, STDOUT_FILENO, true);
  if (a.state == 0 || b.state == 0) return 0;
  if (a.state < 0 || b.state < 0) return -1;
  if (a.device == Device::Nul || b.device == Device::Nul ||
      (a.device == b.device && a.device == Device::Con)) {
    return a.device == b.device ? 1 : 0;
  }
  if (a.has_inode && b.has_inode) return (a.dev == b.dev && a.ino == b.ino) ? 1 : 0;
  return (!a.has_inode && !b.has_inode && a.path == b.path) ? 1 : 0;
}

}  // namespace velta::host
