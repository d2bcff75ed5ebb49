// Whole writes and break-aware waits on the host's descriptors: every writer
// of the host (the console, files, devices, print commands) and every wait
// for input goes through these two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velta::host {

// Called when a wait or a write was interrupted by a signal. break_checked
// tells whether the request honours the break key; the callee decides
// whether to end the request (by throwing through it) or to let it go on.
using WakeupHook = std::function<void(bool break_checked)>;

// Writes all of data to fd, going on after short writes, interruptions and
// a descriptor that is full for now (wakeup is called for each of those).
// Returns how many bytes were written. When that is fewer than size, err
// holds the errno that stopped it, or 0 when fd took nothing without one.
std::size_t write_whole(int fd, const char* data, std::size_t size, int& err,
                        const WakeupHook& wakeup);

enum class Wait {
  Ready,     // fd can be read, or has ended or failed: a read tells which
  Woken,     // a signal or the break key ended the wait; the break flag says which
  TimedOut,  // nothing came within the time
  Failed,    // the wait itself failed
};

// Waits until fd can be read, at most timeout_ms (-1: as long as it takes),
// beside the break pipe, which it drains when that woke it. revents, when
// given, receives what poll reported of fd.
Wait wait_readable(int fd, int timeout_ms, short* revents = nullptr);

// Moments where the program may have waited on the world outside it: a
// write to a descriptor, a wait for input, a read of the console, a pause
// for another user's lock. What the host looked at before the count last
// moved may since have been changed by anyone; while it stands still, only
// the program's own steps lie between.
std::uint64_t outside_moments();
void note_outside_moment();

}  // namespace velta::host
