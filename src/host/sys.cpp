/*
 * Free functions pass the program's system requests to the one Host held in the_host, so callers
 * need no object of their own. set_host has to run before the first sys_ call, as the pointer is
 * used without a check. Most calls hand arguments and result straight through; attributes, file
 * times, the version and range copies are adjusted on the way, and an exit does not come back.
 */
#include "host/host.h"

#include <cstdlib>

namespace velta {

namespace {
// Null until set_host runs. The pointer is borrowed: nothing here deletes the host, so it must
// outlive the last sys_ call.
Host* the_host = nullptr;
}

void set_host(Host* host) { the_host = host; }
Host* current_host() { return the_host; }

std::uint16_t sys_get_drive() { return the_host->get_drive(); }
std::int16_t sys_create(const char* name, std::uint16_t attrib) {
  return the_host->create(name, attrib);
}
std::int16_t sys_open(const char* name, std::uint8_t mode) { return the_host->open(name, mode); }
std::int16_t sys_close(std::int16_t handle) { return the_host->close(handle); }
std::uint16_t sys_read(std::int16_t handle, void* buffer, std::uint16_t count) {
  return the_host->read(handle, buffer, count);
}
std::uint16_t sys_write(std::int16_t handle, const void* buffer, std::uint16_t count) {
  return the_host->write(handle, buffer, count);
}
std::int16_t sys_delete(const char* name) { return the_host->remove(name); }
std::int64_t sys_seek(std::int16_t handle, std::int64_t offset, std::uint8_t method) {
  return the_host->seek(handle, offset, method);
}
std::int16_t sys_attributes(const char* name, std::uint16_t attrib, std::uint8_t mode) {
  std::int16_t result = the_host->attributes(name, attrib, mode);
  // With mode 1 the caller gets 0 for success whatever the host answered: 32 becomes 0, while -5
  // passes through. In other modes 32 stays 32.
  return (mode == 1 && result >= 0) ? 0 : result;
}
void sys_exit(int code) {
  // Just the low eight bits reach the host: 256 ends as 0 and -1 as 255.
  the_host->exit(static_cast<std::uint8_t>(code & 0xFF));
  std::abort();  // a host whose exit returned
}
std::int16_t sys_find_first(const char* pattern, std::uint16_t attrib, FindRecord& record) {
  return the_host->find_first(pattern, attrib, record);
}
std::int16_t sys_find_next(FindRecord& record) { return the_host->find_next(record); }
std::int16_t sys_file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                           std::uint16_t& date) {
  // Mode 1 leaves the caller's words as they were, whatever the host does.
  std::uint16_t t = time;
  std::uint16_t d = date;
  std::int16_t result = the_host->file_time(mode, handle, t, d);
  // A failed query leaves the caller's time and date alone too, so they change together or not at
  // all.
  if (mode == 0 && result >= 0) {
    time = t;
    date = d;
  }
  return result;
}
void sys_get_date(SysDate& date) { the_host->get_date(date); }
void sys_get_time(SysTime& time) { the_host->get_time(time); }
std::uint16_t sys_get_switch_char() { return the_host->get_switch_char(); }
void sys_set_verify(std::uint16_t flag) { the_host->set_verify(flag); }
std::uint16_t sys_get_verify() { return the_host->get_verify(); }
void sys_set_break(std::uint16_t flag) { the_host->set_break(flag); }
std::uint16_t sys_call(std::uint16_t function, std::uintptr_t arg) {
  return the_host->call(function, arg);
}
std::uint16_t sys_host_version() {
  std::int32_t answer = the_host->host_version();
  // The 32-bit answer keeps a negative result apart from a version word with its top bit set, such
  // as 0x8003.
  if (answer < 0) return 0;
  // The mask clears bit 9 and the cast drops everything above bit 15, so 0x0305 is returned as
  // 0x0105.
  return static_cast<std::uint16_t>(answer & 0xFDFF);
}
std::int16_t sys_resize_memory(std::uint16_t paragraphs) {
  return the_host->resize_memory(paragraphs);
}
void sys_set_break_entry(BreakEntry entry) { the_host->set_break_entry(entry); }
std::int16_t sys_same_file(const char* first, const char* second) {
  return the_host->same_file(first, second);
}
std::int32_t sys_copy_range(std::int16_t from, std::int16_t to, std::int32_t count,
                            std::int32_t& taken) {
  // Zeroed first, so a host that returns without touching taken leaves 0 and not the caller's old
  // value.
  taken = 0;
  return the_host->copy_range(from, to, count, taken);
}
std::int16_t sys_discard(std::int16_t handle) { return the_host->discard(handle); }
std::int16_t sys_open_found(const FindRecord& record, std::uint8_t mode) {
  return the_host->open_found(record, mode);
}
std::int16_t sys_same_handles(std::int16_t first, std::int16_t second) {
  return the_host->same_handles(first, second);
}
std::int16_t sys_create_copy(std::int16_t source, const char* name, std::uint16_t attrib) {
  return the_host->create_copy(source, name, attrib);
}
std::int16_t sys_found_is_open(const FindRecord& record, std::int16_t handle) {
  return the_host->found_is_open(record, handle);
}
std::int16_t sys_handle_attributes(std::int16_t handle, std::uint16_t attrib, std::uint8_t mode) {
  return the_host->handle_attributes(handle, attrib, mode);
}
std::int16_t sys_finish_copy(std::int16_t handle, bool stamp, std::uint16_t time,
                             std::uint16_t date, std::int32_t attrib) {
  return the_host->finish_copy(handle, stamp, time, date, attrib);
}

}  // namespace velta
