#include "host/stdout_buffer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/signals.h"

namespace velta::host {

namespace {

constexpr std::size_t kHeldMax = 8192;

// The held bytes are [g_start, g_length) of g_held.
char g_held[kHeldMax];
std::size_t g_length = 0;
std::size_t g_start = 0;
int g_fd = -1;

void flush_at_exit() { flush_stdout(); }

// Writes out what is held; false with err set when the descriptor refuses.
bool write_held(int& err, const WakeupHook& wakeup) {
  note_outside_moment();
  err = 0;
  while (g_start < g_length) {
    const std::size_t start = g_start;
    ssize_t n = ::write(g_fd, g_held + start, g_length - start);
    if (n > 0) {
      g_start = start + static_cast<std::size_t>(n);
      // A signal that cut the write short is seen as one that interrupted it.
      if (g_start < g_length && wakeup && break_pending()) wakeup(true);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      // A break entered from here prints after what is held, and flushes.
      if (wakeup) wakeup(true);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      struct pollfd out {
        g_fd, POLLOUT, 0
      };
      ::poll(&out, 1, -1);
      continue;
    }
    err = n < 0 ? errno : EIO;
    break;
  }
  g_length = 0;
  g_start = 0;
  return err == 0;
}

}  // namespace

void hold_stdout(int fd) {
  if (g_fd >= 0) return;
  g_fd = fd;
  std::atexit(flush_at_exit);
}

std::size_t write_stdout(int fd, const char* data, std::size_t size, int& err,
                         const WakeupHook& wakeup) {
  err = 0;
  if (fd != g_fd) return write_whole(fd, data, size, err, wakeup);
  if (g_length + size <= kHeldMax) {
    std::memcpy(g_held + g_length, data, size);
    g_length = g_length + size;
    return size;
  }
  if (!write_held(err, wakeup)) return 0;
  if (size <= kHeldMax) {
    std::memcpy(g_held, data, size);
    g_length = size;
    return size;
  }
  return write_whole(fd, data, size, err, wakeup);
}

void flush_stdout(const WakeupHook& wakeup) {
  if (g_fd < 0 || g_length == 0) return;
  int err = 0;
  write_held(err, wakeup);
}

}  // namespace velta::host
