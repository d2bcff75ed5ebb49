// Packed DOS stamps from and to host times, in local time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>

namespace velta::host {

struct DosStamp {
  std::uint16_t time;
  std::uint16_t date;
};

// The stamp of a host time: seconds rounded down to even; a time before 1980
// is 1 January 1980 00:00:00, one after 2107 the last stamp of 2107.
DosStamp dos_stamp(std::time_t when);

// The host time of a stamp, read as local time.
std::time_t host_time(DosStamp stamp);

// The local time now.
struct tm local_now();

}  // namespace velta::host
