// The Linux host's table of handles: taking a free one, and closing.
#include <unistd.h>

#include <cerrno>

#include "host/dos_attrib.h"
#include "host/errno_map.h"
#include "host/linux_host_impl.h"

namespace velta::host {

namespace {

constexpr std::size_t kStandardHandles = 5;
constexpr std::size_t kMaxHandles = 255;

}  // namespace

OpenHandle* LinuxHost::handle_of(std::int16_t handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size()) return nullptr;
  OpenHandle& h = handles_[static_cast<std::size_t>(handle)];
  return h.kind == HandleKind::Closed ? nullptr : &h;
}

std::int16_t LinuxHost::free_handle() {
  for (std::size_t i = kStandardHandles; i < handles_.size(); ++i) {
    if (handles_[i].kind == HandleKind::Closed) return static_cast<std::int16_t>(i);
  }
  if (handles_.size() >= kMaxHandles) return -ERR_TOO_MANY_OPEN_FILES;
  handles_.emplace_back();
  return static_cast<std::int16_t>(handles_.size() - 1);
}

std::int16_t LinuxHost::install(OpenHandle entry) {
  std::int16_t handle = free_handle();
  if (handle < 0) {
    if (entry.fd >= 0) ::close(entry.fd);
    close_write_side(entry);
    return handle;
  }
  handles_[static_cast<std::size_t>(handle)] = entry;
  return handle;
}

std::int16_t LinuxHost::close(std::int16_t handle) {
  check_break();
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  // The standard handles stay: closing them never closes the program's
  // standard input or output.
  if (static_cast<std::size_t>(handle) < kStandardHandles) return 0;
  if (handle == last_create_.handle) last_create_.handle = -1;
  int result = 0;
  if (h->kind == HandleKind::File && h->changed && h->regular) mark_archive_of(h->fd);
  if (h->fd >= 0 && ::close(h->fd) != 0 && errno != EINTR) result = dos_failure(errno);
  close_write_side(*h);
  *h = OpenHandle{};
  return static_cast<std::int16_t>(result);
}

}  // namespace velta::host
