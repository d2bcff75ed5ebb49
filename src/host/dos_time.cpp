#include "host/dos_time.h"

namespace velta::host {

namespace {
constexpr std::uint16_t kFirstDate = (1 << 5) | 1;  // 1 January 1980
constexpr std::uint16_t kLastDate = (127 << 9) | (12 << 5) | 31;
constexpr std::uint16_t kLastTime = (23 << 11) | (59 << 5) | 29;
}  // namespace

DosStamp dos_stamp(std::time_t when) {
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) return {0, kFirstDate};
  if (local.tm_year > 80 + 127) return {kLastTime, kLastDate};
  DosStamp stamp;
  stamp.date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                          local.tm_mday);
  stamp.time =
      static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return stamp;
}

std::time_t host_time(DosStamp stamp) {
  struct tm local {};
  local.tm_year = 80 + (stamp.date >> 9);
  local.tm_mon = ((stamp.date >> 5) & 15) - 1;
  local.tm_mday = stamp.date & 31;
  local.tm_hour = stamp.time >> 11;
  local.tm_min = (stamp.time >> 5) & 63;
  local.tm_sec = (stamp.time & 31) * 2;
  local.tm_isdst = -1;
  return mktime(&local);
}

struct tm local_now() {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local;
}

}  // namespace velta::host
