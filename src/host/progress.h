// The progress of a long copy: once a source has been read for more than a
// second, a line on standard error with its DOS name, the bytes read of its
// size, a bar, the rate and the time left, updated a few times a second and
// erased when the source is closed (the screen erases it before anything
// else reaches the terminal). Only where standard error is a terminal and
// VELTA_PROGRESS is not off; elsewhere a request pays one comparison.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "host/screen.h"

namespace velta::host {

class Progress {
 public:
  Progress(Screen& screen, bool wanted);

  // A regular file opened as a source: handle, the DOS name it was opened
  // by, its size.
  void start(std::int16_t handle, const std::string& name, std::uint64_t size);
  // After a request that read from handle, whose descriptor fd stands where
  // the reading has come to.
  void advance(std::int16_t handle, int fd) {
    if (handle == handle_) update(fd);
  }
  void stop(std::int16_t handle);

  // The line for a source of size bytes, done of them read in elapsed
  // seconds, in at most columns columns.
  static std::string line(const std::string& name, std::uint64_t done, std::uint64_t size,
                          double elapsed, std::size_t columns);

 private:
  void update(int fd);

  Screen& screen_;
  bool enabled_;
  std::int16_t handle_ = -1;  // the source followed; -1 none
  std::string name_;
  std::uint64_t size_ = 0;
  struct timespec started_ {};
  struct timespec next_ {};  // when the line is drawn again
};

}  // namespace velta::host
