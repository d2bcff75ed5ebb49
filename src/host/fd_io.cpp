/*
 * Loops over write until all bytes are out or an error stops it, and polls input together with the
 * break pipe. Both count an outside moment on entry, before they can block.
 */
#include "host/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/signals.h"

namespace velta::host {

namespace {

std::uint64_t g_outside_moments = 0;

}  // namespace

std::uint64_t outside_moments() { return g_outside_moments; }

void note_outside_moment() { ++g_outside_moments; }

std::size_t write_whole(int fd, const char* data, std::size_t size, int& err,
                        const WakeupHook& wakeup) {
  note_outside_moment();
  std::size_t done = 0;
  err = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // A signal that cut the write short is seen as one that interrupted it.
      if (done < size && wakeup && break_pending()) wakeup(true);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // Read before wakeup runs, since the hook may change errno or leave by throwing.
      const bool full = errno == EAGAIN;
      if (wakeup) wakeup(true);
      if (full) {
        // The result can be ignored: if a signal ends this poll early, the next write gives EAGAIN
        // again and comes back here.
        struct pollfd out {
          fd, POLLOUT, 0
        };
        ::poll(&out, 1, -1);
      }
      continue;
    }
    err = n < 0 ? errno : 0;
    break;
  }
  return done;
}

Wait wait_readable(int fd, int timeout_ms, short* revents) {
  note_outside_moment();
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {break_wakeup_fd(), POLLIN, 0}};
  const int count = fds[1].fd >= 0 ? 2 : 1;
  const int n = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (revents != nullptr) *revents = fds[0].revents;
  if (n < 0) return errno == EINTR ? Wait::Woken : Wait::Failed;
  // Tested before fd, so when both are ready the break wins and the input stays unread for a later
  // wait.
  if (count == 2 && fds[1].revents != 0) {
    drain_break_pipe();
    return Wait::Woken;
  }
  if (n == 0 || fds[0].revents == 0) return Wait::TimedOut;
  return Wait::Ready;
}

}  // namespace velta::host
