// Standard output held in one buffer when it is no terminal, so that a copy
// of many files writes its lines in a few writes instead of one a line. What
// is held goes out before any input is read, before anything goes to
// standard error, on a break, at exit and before a signal ends the program,
// so that a reader of both streams, or of a dialogue, sees them in order.
#pragma once

#include <cstddef>

#include "host/fd_io.h"

namespace velta::host {

// From now on writes to fd are held (fd being the program's standard output
// and no terminal). Once per process.
void hold_stdout(int fd);

// Writes all of data to fd: held when fd is the held standard output and it
// fits, else written out after what is held. The count taken; err holds
// errno when that is fewer (a failed write of what was held before counts
// against these bytes).
std::size_t write_stdout(int fd, const char* data, std::size_t size, int& err,
                         const WakeupHook& wakeup);

// Writes out what is held. Safe where a wait may be interrupted: a wakeup
// that enters the break finds the buffer in order.
void flush_stdout(const WakeupHook& wakeup = {});

}  // namespace velta::host
