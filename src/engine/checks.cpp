#include "engine/checks.h"

#include <cstring>

#include "base/host_settings.h"
#include "engine/copy_state.h"
#include "engine/transfer.h"
#include "host/host.h"
#include "output/console.h"

namespace velta {

namespace {

// The reserved device names; an entry's index halved is its device kind.
constexpr const char* DEVICE_NAMES[] = {
    "con", "con:", "prn", "prn:", "lpt1", "lpt1:", "aux", "aux:", "com1", "com1:", "nul", "nul:",
};
constexpr std::size_t DEVICE_NAME_COUNT = sizeof(DEVICE_NAMES) / sizeof(DEVICE_NAMES[0]);

void drop_final_dot(char* name) {
  std::size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '.') name[length - 1] = '\0';
}

// Splits a name into its drive letter and the text that is compared.
const char* compared_part(const char* name, char* drive) {
  *drive = static_cast<char>('a' + current_drive);
  if (std::strlen(name) > 2 && name[1] == ':') {
    *drive = name[0];
    return name + 2;
  }
  return name;
}

bool same_spelling(const char* source, const char* destination) {
  char source_drive = 0;
  char destination_drive = 0;
  const char* source_text = compared_part(source, &source_drive);
  const char* destination_text = compared_part(destination, &destination_drive);
  return source_drive == destination_drive && std::strcmp(source_text, destination_text) == 0;
}

}  // namespace

std::int16_t is_device_name(char* name) {
  for (std::size_t i = 0; i < DEVICE_NAME_COUNT; ++i) {
    if (std::strcmp(name, DEVICE_NAMES[i]) != 0) continue;
    std::size_t length = std::strlen(name);
    if (name[length - 1] == ':') name[length - 1] = '\0';
    copy_state.device_kind = static_cast<std::uint16_t>(i / 2);
    return 1;
  }
  return 0;
}

const std::uint8_t* find_eof_mark(const std::uint8_t* start, std::uint16_t count) {
  if (count == 0) return nullptr;
  return static_cast<const std::uint8_t*>(std::memchr(start, EOF_MARK, count));
}

std::int16_t same_file(char* source, char* destination, std::int16_t report) {
  drop_final_dot(source);
  drop_final_dot(destination);
  // The host knows better than the text: another spelling of the same file
  // (a relative path, a short alias, a second drive over one directory, a
  // link), whose create would empty the very file being read, and two files
  // whose names differ only in case, which the text in small letters takes
  // for one. The text decides only where the host cannot tell.
  const std::int16_t host_answer = sys_same_file(source, destination);
  if (host_answer == 0 || (host_answer < 0 && !same_spelling(source, destination))) return 0;
  if (report != 0) {
    report_self_copy();
  } else {
    close_source();
  }
  return 1;
}

std::int16_t same_file_at_create(char* source, char* destination) {
  const CopyState& s = copy_state;
  if (s.src_open == 0 || s.src_is_device == 1) return same_file(source, destination, 1);
  drop_final_dot(source);
  drop_final_dot(destination);
  copy_state.self_check_pending = 1;
  return 0;
}

std::int16_t same_as_destination(char* source, char* destination, const FindRecord& found,
                                 std::int16_t report) {
  const std::int16_t answer = sys_found_is_open(found, copy_state.dst_handle);
  if (answer < 0) return same_file(source, destination, report);
  if (answer == 1 && report != 0) report_self_copy();
  return answer;
}

void report_self_copy() {
  print_formatted(copy_state.combining == 1 ? "Content of destination lost before copy\r\n"
                                            : "Fil kan ikke kopieres til sig selv\r\n");
  close_source();
}

std::int16_t stamp_now(const char* name) {
  SysDate date{};
  SysTime time{};
  sys_get_date(date);
  sys_get_time(time);
  // Sixteen bits: the year field keeps (year - 1980) modulo 128.
  copy_state.src_date =
      static_cast<std::uint16_t>((date.year - 1980) * 512 + date.month * 32 + date.day);
  copy_state.src_time =
      static_cast<std::uint16_t>(time.hour * 2048 + time.minute * 32 + time.second / 2);
  std::int16_t handle = sys_open(name, OPEN_RW_EXCLUSIVE);
  if (handle < 0) {
    report_error_line(handle);
    return -1;
  }
  // A date that did not reach the file is no renewal, and is not counted.
  const std::int16_t stamped = sys_file_time(1, handle, copy_state.src_time, copy_state.src_date);
  sys_close(handle);
  if (stamped < 0) {
    report_error_line(stamped);
    return -1;
  }
  return 0;
}

}  // namespace velta
