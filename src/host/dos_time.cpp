#include "host/dos_time.h"

#include <cstdlib>
#include <string>

namespace velta::host {

namespace {
constexpr std::uint16_t kFirstDate = (1 << 5) | 1;  // 1 January 1980
constexpr std::uint16_t kLastDate = (127 << 9) | (12 << 5) | 31;
constexpr std::uint16_t kLastTime = (23 << 11) | (59 << 5) | 29;

// The last answer of a conversion, kept while TZ reads as it did when it was
// made: the C library loads another zone only when TZ changes, so until then
// the same question has the same answer. A copy asks about the same few
// moments again and again.
template <typename From, typename To>
struct LastAnswer {
  bool valid = false;
  From from{};
  To to{};
  bool tz_set = false;
  std::string tz;

  bool zone_unchanged() {
    const char* now = std::getenv("TZ");
    return tz_set == (now != nullptr) && (now == nullptr || tz == now);
  }
  const To* find(const From& question) {
    return valid && same(from, question) && zone_unchanged() ? &to : nullptr;
  }
  void keep(const From& question, const To& answer) {
    const char* now = std::getenv("TZ");
    tz_set = now != nullptr;
    tz.assign(now != nullptr ? now : "");
    from = question;
    to = answer;
    valid = true;
  }
  static bool same(std::time_t a, std::time_t b) { return a == b; }
  static bool same(DosStamp a, DosStamp b) { return a.time == b.time && a.date == b.date; }
};

DosStamp convert_to_stamp(std::time_t when);
std::time_t convert_to_host(DosStamp stamp);

}  // namespace

DosStamp dos_stamp(std::time_t when) {
  static thread_local LastAnswer<std::time_t, DosStamp> last;
  if (const DosStamp* known = last.find(when)) return *known;
  const DosStamp stamp = convert_to_stamp(when);
  last.keep(when, stamp);
  return stamp;
}

std::time_t host_time(DosStamp stamp) {
  static thread_local LastAnswer<DosStamp, std::time_t> last;
  if (const std::time_t* known = last.find(stamp)) return *known;
  const std::time_t when = convert_to_host(stamp);
  last.keep(stamp, when);
  return when;
}

namespace {

DosStamp convert_to_stamp(std::time_t when) {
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

// Seconds from 1970 to the date at 00:00 UTC (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool shows(std::time_t when, const struct tm& wanted) {
  struct tm local {};
  return localtime_r(&when, &local) != nullptr && local.tm_year == wanted.tm_year &&
         local.tm_mon == wanted.tm_mon && local.tm_mday == wanted.tm_mday &&
         local.tm_hour == wanted.tm_hour && local.tm_min == wanted.tm_min &&
         local.tm_sec == wanted.tm_sec;
}

long offset_at(std::time_t when) {
  struct tm local {};
  return localtime_r(&when, &local) != nullptr ? local.tm_gmtoff : 0;
}

// mktime reads the zone again at every call (a stat of /etc/localtime each
// time); localtime_r keeps what it loaded. A local time that exactly one
// moment shows is found from the offsets in force at it and a day either side;
// one that none or two show (a change of summer time) goes to mktime, so
// that those keep its answer.
std::time_t convert_to_host(DosStamp stamp) {
  struct tm local {};
  local.tm_year = 80 + (stamp.date >> 9);
  local.tm_mon = ((stamp.date >> 5) & 15) - 1;
  local.tm_mday = stamp.date & 31;
  local.tm_hour = stamp.time >> 11;
  local.tm_min = (stamp.time >> 5) & 63;
  local.tm_sec = (stamp.time & 31) * 2;
  local.tm_isdst = -1;
  // Only a real date of the calendar: mktime's own normalising handles the rest.
  const bool plain = local.tm_mon >= 0 && local.tm_mon < 12 && local.tm_mday >= 1 &&
                     local.tm_hour < 24 && local.tm_min < 60 && local.tm_sec < 60;
  if (plain) {
    const std::int64_t as_utc =
        days_from_civil(1900 + local.tm_year, static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday)) *
            86400 +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const auto utc = static_cast<std::time_t>(as_utc);
    const std::time_t candidates[3] = {utc - offset_at(utc - 86400), utc - offset_at(utc),
                                       utc - offset_at(utc + 86400)};
    int found = 0;
    std::time_t answer = 0;
    for (int i = 0; i < 3; ++i) {
      if ((i >= 1 && candidates[i] == candidates[0]) ||
          (i == 2 && candidates[2] == candidates[1])) {
        continue;
      }
      if (shows(candidates[i], local)) {
        answer = candidates[i];
        ++found;
      }
    }
    if (found == 1) return answer;
  }
  return mktime(&local);
}

}  // namespace

struct tm local_now() {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local;
}

}  // namespace velta::host
