// The Linux host's table of handles: taking a free one, and closing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/dos_attrib.h"
#include "host/errno_map.h"
#include "host/file_checks.h"
#include "host/holes.h"
#include "host/linux_host_impl.h"

namespace velta::host {

namespace {

constexpr std::size_t kStandardHandles = 5;
constexpr std::size_t kMaxHandles = 255;

}  // namespace

void note_file_stat(OpenHandle& h, const struct stat& st) {
  h.sparse = may_hold_holes(st);
  // Nothing written through a handle that cannot write moves its stamp.
  h.stamp_known = !h.writable;
  h.stamp = st.st_mtim.tv_sec;
  note_identity(h, st);
}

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
    give_up_file(entry);
    close_write_side(entry);
    return handle;
  }
  handles_[static_cast<std::size_t>(handle)] = std::move(entry);
  return handle;
}

int LinuxHost::close_file(OpenHandle& h) {
  int err = 0;
  if (h.changed && h.regular && !h.archive_stored) mark_archive_of(h.fd);
  if (h.old_fd >= 0) {
    // Whole now: it takes the name in one step, while it and the old file
    // still hold their locks, so that no other create slips in between.
    err = commit_replacement(h.fd, h.at);
    ::close(h.old_fd);
    h.old_fd = -1;
  }
  if (::close(h.fd) != 0 && errno != EINTR && err == 0) err = errno;
  // The write side is the same descriptor: it is closed now.
  if (h.out_fd == h.fd) h.out_fd = -1;
  h.fd = -1;
  drop_kept(h.kept);
  return err;
}

int LinuxHost::give_up_file(OpenHandle& h) {
  int err = 0;
  if (h.fd < 0) return 0;
  if (h.old_fd >= 0) {
    // The new content was never named: it goes with its descriptor, and the
    // old file is left as it was.
    ::close(h.old_fd);
    h.old_fd = -1;
  } else if (h.made) {
    // Removed while this create still holds it, and only while its name
    // still leads to it: a file another user put there is not this one.
    struct stat st {};
    if (::fstat(h.fd, &st) == 0 && still_named_as(st, h.at)) {
      if (::unlinkat(h.at.dir, h.at.name.c_str(), 0) != 0) {
        err = errno;
      } else {
        cache_.removed(h.dir, h.entry);
      }
    }
  } else if (h.kept.size >= 0) {
    err = put_back_kept(h.fd, h.kept);
  }
  ::close(h.fd);
  if (h.out_fd == h.fd) h.out_fd = -1;
  h.fd = -1;
  drop_kept(h.kept);
  return err;
}

std::int16_t LinuxHost::discard(std::int16_t handle) {
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  if (h->kind != HandleKind::File || !h->regular || !h->writable) return -ERR_INVALID_FUNCTION;
  // Done to its end whatever arrives meanwhile: a break is taken at the next request.
  if (handle == last_create_.handle) last_create_.handle = -1;
  const int err = give_up_file(*h);
  *h = OpenHandle{};
  return err == 0 ? 0 : dos_failure(err);
}

std::int16_t LinuxHost::close(std::int16_t handle) {
  check_break();
  return close_entry(handle);
}

std::int16_t LinuxHost::close_entry(std::int16_t handle) {
  OpenHandle* h = handle_of(handle);
  if (h == nullptr) return -ERR_INVALID_HANDLE;
  // The standard handles stay: closing them never closes the program's
  // standard input or output.
  if (static_cast<std::size_t>(handle) < kStandardHandles) return 0;
  if (handle == last_create_.handle) last_create_.handle = -1;
  progress_.stop(handle);
  int result = 0;
  if (h->kind == HandleKind::File) {
    if (int err = close_file(*h); err != 0) result = dos_failure(err);
  } else if (h->fd >= 0 && ::close(h->fd) != 0 && errno != EINTR) {
    result = dos_failure(errno);
  }
  if (!close_write_side(*h) && result == 0) result = -ERR_GENERAL_FAILURE;
  *h = OpenHandle{};
  return static_cast<std::int16_t>(result);
}

}  // namespace velta::host
