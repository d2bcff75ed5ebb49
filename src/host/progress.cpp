/*
 * Shows a status line for one running copy at a time: how much is done, a bar, the average rate
 * and the time left. start takes the handle, name and size and sets the first deadline. update
 * compares the clock with that deadline, so that most of its work is put off until a redraw is
 * due, then reads the descriptor's position as the bytes done and passes the text built by line to
 * the screen. stop, given the same handle, erases it.
 */
#include "host/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace velta::host {

namespace {

constexpr long kNanos = 1000000000L;
constexpr long kFirstShownAfter = kNanos;  // a copy shorter than this shows nothing
constexpr long kRedrawEvery = kNanos / 4;  // a few times a second
constexpr std::size_t kBarMax = 30;
constexpr std::size_t kBarMin = 10;

struct timespec now() {
  struct timespec t {};
  // The coarse clock: a read of memory, no system call, which is all a
  // quarter of a second needs.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return t;
}

// Carries whole seconds out of the nanoseconds, as before relies on: 5 s 900000000 ns plus
// 250000000 ns gives 6 s 150000000 ns.
struct timespec later(struct timespec t, long nanos) {
  t.tv_nsec += nanos;
  t.tv_sec += t.tv_nsec / kNanos;
  t.tv_nsec %= kNanos;
  return t;
}

bool before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

double seconds_between(const struct timespec& a, const struct timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) +
         static_cast<double>(b.tv_nsec - a.tv_nsec) / static_cast<double>(kNanos);
}

std::string bytes_text(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  // The unit is chosen before rounding, so 1048575 bytes read "1024.0 KiB", ten characters, which
  // still fits the field in line.
  while (bytes >= 1024 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  }
  return text;
}

std::string time_text(double seconds) {
  const auto total = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

Progress::Progress(Screen& screen, bool wanted)
    : screen_(screen), enabled_(wanted && screen.status_possible()) {}

void Progress::start(std::int16_t handle, const std::string& name, std::uint64_t size) {
  if (!enabled_ || handle < 0) return;
  // A copy still shown gives up its status first; a handle_ of -1 makes this do nothing.
  stop(handle_);
  handle_ = handle;
  name_ = upper(name);
  size_ = size;
  started_ = now();
  next_ = later(started_, kFirstShownAfter);
}

void Progress::stop(std::int16_t handle) {
  // The end of a handle other than the one shown leaves the status alone.
  if (handle != handle_ || handle < 0) return;
  handle_ = -1;
  screen_.erase_status();
}

void Progress::update(int fd) {
  const struct timespec t = now();
  if (before(t, next_)) return;
  // Set before the position is read, so a descriptor that cannot seek is also tried only once per
  // interval.
  next_ = later(t, kRedrawEvery);
  const off_t done = ::lseek(fd, 0, SEEK_CUR);
  if (done < 0) return;
  screen_.show_status(line(name_, static_cast<std::uint64_t>(done), size_,
                           seconds_between(started_, t), screen_.columns()));
}

std::string Progress::line(const std::string& name, std::uint64_t done, std::uint64_t size,
                           double elapsed, std::size_t columns) {
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const std::uint64_t left_bytes = size > done ? size - done : 0;
  // Fields of fixed widths, so that the bar neither moves nor changes its
  // length while the copy goes on.
  char head[96];
  std::snprintf(head, sizeof head, "%-12s %10s of %-10s", name.c_str(),
                bytes_text(static_cast<double>(done)).c_str(),
                bytes_text(static_cast<double>(size)).c_str());
  char tail[64];
  std::snprintf(tail, sizeof tail, " %12s %8s left", (bytes_text(rate) + "/s").c_str(),
                rate > 0 ? time_text(static_cast<double>(left_bytes) / rate).c_str() : "--:--");
  std::string text = head;
  // The last column stays free: a terminal that wraps there would leave the
  // line behind when it is erased.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  // The 3 is for " [" and "]". With a name of up to 12 characters and values within their fields
  // this is 37 + 27 + 3 = 67: 80 columns leave a bar of 12, and below 78 there is none.
  const std::size_t fixed = text.size() + std::string_view(tail).size() + 3;
  if (fixed + kBarMin <= room) {
    const std::size_t bar = std::min(kBarMax, room - fixed);
    // An empty file counts as complete, which avoids dividing by zero. The cap at 1 keeps bar -
    // filled from wrapping when the source has grown past size.
    const double fraction =
        size == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(size));
    const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(bar));
    text += " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
  }
  text += tail;
  // A narrow screen loses the right end first, so the name stays longest.
  if (text.size() > room) text.resize(room);
  return text;
}

}  // namespace velta::host
