// The devices of the Linux host: the console, nul, the printer and the serial line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/errno_map.h"
#include "host/file_checks.h"
#include "host/linux_host_impl.h"
#include "host/print_job.h"

namespace velta::host {

// Opens one side of the printer or serial device. An ordinary file behind it
// is written at its end like a spool and never emptied; size receives what it
// holds when it is opened for reading.
int LinuxHost::open_device_side(const std::string& path, bool write, std::int64_t* size) {
  int flags = write ? (O_WRONLY | O_APPEND) : O_RDONLY;
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -errno;
  clear_nonblock(fd);
  struct stat st {};
  if (size != nullptr) {
    *size = (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? st.st_size : -1;
  }
  return fd;
}

// Opens the printer for writing: the path of the setting, or a new job of
// its print command.
std::int16_t LinuxHost::open_printer(OpenHandle& h) {
  if (settings_.prn_command.empty()) {
    int fd = open_device_side(settings_.prn_path, true, nullptr);
    if (fd < 0) return dos_failure(-fd);
    h.out_fd = fd;
    return 0;
  }
  PrintJob job;
  if (int err = start_print_job(settings_.prn_command, job); err != 0) return dos_failure(err);
  h.out_fd = job.fd;
  h.print_pid = job.pid;
  return 0;
}

// Closes the write side of a device. A print job ends there: the program
// waits for its command, so that one job is done before the next begins.
bool LinuxHost::close_write_side(OpenHandle& h) {
  bool whole = true;
  if (h.print_pid >= 0) {
    PrintJob job{h.print_pid, h.out_fd, h.print_cut};
    // The pipe is closed first thing: a break in the wait that follows must
    // not leave its number here for a later close to take from another file.
    // The command stays, to be waited for by that close.
    h.out_fd = -1;
    whole = finish_print_job(job, settings_.prn_command, [this](bool) { check_break(); });
  } else if (h.out_fd >= 0 && h.out_fd != h.fd) {
    ::close(h.out_fd);
  }
  h.out_fd = -1;
  h.print_pid = -1;
  h.print_cut = false;
  return whole;
}

std::int16_t LinuxHost::open_device(const ResolvedName& name, bool readable, bool writable) {
  if (free_handle() < 0) return -ERR_TOO_MANY_OPEN_FILES;
  OpenHandle h;
  h.readable = readable;
  h.writable = writable;
  switch (name.device) {
    case Device::Con:
      h.kind = HandleKind::Console;
      break;
    case Device::Nul:
      h.kind = HandleKind::Nul;
      break;
    case Device::Prn:
      h.kind = HandleKind::Prn;
      if (writable) {
        if (std::int16_t err = open_printer(h); err < 0) return err;
      }
      break;
    case Device::Aux:
      h.kind = HandleKind::Aux;
      if (readable) {
        h.fd = open_device_side(settings_.aux_path, false, &h.left);
        if (h.fd < 0) return dos_failure(-h.fd);
      }
      if (writable) {
        h.out_fd = open_device_side(settings_.aux_path, true, nullptr);
        if (h.out_fd < 0) {
          int err = -h.out_fd;
          if (h.fd >= 0) ::close(h.fd);
          return dos_failure(err);
        }
      }
      break;
    case Device::None:
      return -ERR_FILE_NOT_FOUND;
  }
  return install(h);
}

}  // namespace velta::host
