// The host interface: every request the copy command makes of its operating
// system. Callers use the sys_ functions below; behind them stands one Host
// object, so that the Linux host, a test double or another host can serve.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velta {

// Open modes: access in the low bits, sharing in bits 4 to 6.
constexpr std::uint8_t OPEN_READ_COMPAT = 0x00;
constexpr std::uint8_t OPEN_RW_EXCLUSIVE = 0x12;
constexpr std::uint8_t OPEN_READ_DENY_WRITE = 0x20;

// Attribute bits.
constexpr std::uint16_t ATTR_READ_ONLY = 0x01;
constexpr std::uint16_t ATTR_HIDDEN = 0x02;
constexpr std::uint16_t ATTR_SYSTEM = 0x04;
constexpr std::uint16_t ATTR_VOLUME = 0x08;
constexpr std::uint16_t ATTR_DIRECTORY = 0x10;
constexpr std::uint16_t ATTR_ARCHIVE = 0x20;

// Host error codes. Requests answer them negated.
constexpr std::int16_t ERR_INVALID_FUNCTION = 1;
constexpr std::int16_t ERR_FILE_NOT_FOUND = 2;
constexpr std::int16_t ERR_PATH_NOT_FOUND = 3;
constexpr std::int16_t ERR_TOO_MANY_OPEN_FILES = 4;
constexpr std::int16_t ERR_ACCESS_DENIED = 5;
constexpr std::int16_t ERR_INVALID_HANDLE = 6;
constexpr std::int16_t ERR_NOT_ENOUGH_MEMORY = 8;
constexpr std::int16_t ERR_INVALID_DRIVE = 15;
constexpr std::int16_t ERR_NO_MORE_FILES = 18;
constexpr std::int16_t ERR_GENERAL_FAILURE = 31;
constexpr std::int16_t ERR_SHARING_VIOLATION = 32;
constexpr std::int16_t ERR_FAIL_ON_INT24 = 83;
constexpr std::int16_t ERR_INVALID_PASSWORD = 86;
// No DOS code: create_copy's answer for a name that leads to its own source.
constexpr std::int16_t ERR_SAME_AS_SOURCE = 0x100;

// Seek methods.
constexpr std::uint8_t SEEK_FROM_START = 0;
constexpr std::uint8_t SEEK_FROM_CURRENT = 1;
constexpr std::uint8_t SEEK_FROM_END = 2;

// Console functions reached through sys_call.
constexpr std::uint16_t FN_KEY_NO_BREAK = 0x07;
constexpr std::uint16_t FN_KEY_WITH_BREAK = 0x08;
constexpr std::uint16_t FN_READ_LINE = 0x0A;

// Standard output, where all console text goes.
constexpr std::int16_t STDOUT_HANDLE = 1;

struct SysDate {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
};

struct SysTime {
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};

// The 43-byte search record. The first 21 bytes belong to the host, which
// keeps its search position there; the found name stands at offset 30.
constexpr std::size_t FIND_RECORD_SIZE = 43;
constexpr std::size_t FIND_RESERVED_SIZE = 21;
constexpr std::size_t FIND_ATTR_OFFSET = 21;
constexpr std::size_t FIND_TIME_OFFSET = 22;
constexpr std::size_t FIND_DATE_OFFSET = 24;
constexpr std::size_t FIND_SIZE_OFFSET = 26;
constexpr std::size_t FIND_NAME_OFFSET = 30;
constexpr std::size_t FIND_NAME_SIZE = 13;  // 8 + '.' + 3 + NUL

struct FindRecord {
  std::uint8_t bytes[FIND_RECORD_SIZE];
  char* found_name() { return reinterpret_cast<char*>(bytes + FIND_NAME_OFFSET); }
};
static_assert(sizeof(FindRecord) == FIND_RECORD_SIZE);

// The record of buffered line input (function 0Ah): capacity, count, text.
constexpr std::size_t LINE_TEXT_SIZE = 126;
struct LineBuffer {
  std::uint8_t capacity;
  std::uint8_t count;
  char text[LINE_TEXT_SIZE];
};

// Entered by the host when the break key arrives during a request while break
// checking is on. It does not return to the interrupted request.
using BreakEntry = void (*)();

class Host {
 public:
  virtual ~Host() = default;

  virtual std::uint16_t get_drive() = 0;
  virtual std::int16_t create(const char* name, std::uint16_t attrib) = 0;
  virtual std::int16_t open(const char* name, std::uint8_t mode) = 0;
  virtual std::int16_t close(std::int16_t handle) = 0;
  // Byte count, or the negated error (high byte FFh).
  virtual std::uint16_t read(std::int16_t handle, void* buffer, std::uint16_t count) = 0;
  virtual std::uint16_t write(std::int16_t handle, const void* buffer, std::uint16_t count) = 0;
  virtual std::int16_t remove(const char* name) = 0;
  // The new position from the start of the file, or the negated error. 64
  // bits: a file on this host may be far larger than 32 bits count.
  virtual std::int64_t seek(std::int16_t handle, std::int64_t offset, std::uint8_t method) = 0;
  virtual std::int16_t attributes(const char* name, std::uint16_t attrib, std::uint8_t mode) = 0;
  [[noreturn]] virtual void exit(std::uint8_t code) = 0;
  virtual std::int16_t find_first(const char* pattern, std::uint16_t attrib,
                                  FindRecord& record) = 0;
  virtual std::int16_t find_next(FindRecord& record) = 0;
  virtual std::int16_t file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                                 std::uint16_t& date) = 0;
  virtual void get_date(SysDate& date) = 0;
  virtual void get_time(SysTime& time) = 0;
  virtual std::uint8_t get_switch_char() = 0;
  virtual void set_verify(std::uint16_t flag) = 0;
  virtual std::uint16_t get_verify() = 0;
  virtual void set_break(std::uint16_t flag) = 0;
  // Console functions 07h, 08h (a key in the low byte) and 0Ah (arg points
  // at a LineBuffer). Other functions answer 0.
  virtual std::uint16_t call(std::uint16_t function, std::uintptr_t arg) = 0;
  // The raw answer to the version query, or -1 when the host rejects it.
  virtual std::int32_t host_version() = 0;

  // What the program frame needs besides.
  // Resize the program's memory block to a size in paragraphs: 0, or the
  // negated error (8 when the memory is not there).
  virtual std::int16_t resize_memory(std::uint16_t paragraphs) = 0;
  virtual void set_break_entry(BreakEntry entry) = 0;
  // 1 when both names denote the same existing file, 0 when they do not,
  // -1 when the host cannot tell.
  virtual std::int16_t same_file(const char* first, const char* second) = 0;
  // Copies up to count bytes from the position of handle from to that of
  // handle to, both moving on, without passing them through the program.
  // The result is the count written, as a write's: fewer than taken when
  // the disk is full, or the negated error; taken receives how many the
  // source gave, 0 at its end. ERR_INVALID_FUNCTION, with nothing copied,
  // when the host cannot copy between these two: the caller then reads and
  // writes the rest itself.
  virtual std::int32_t copy_range(std::int16_t from, std::int16_t to, std::int32_t count,
                                  std::int32_t& taken) = 0;
  // Closes a handle that a create or an open for writing gave, undoing what
  // was done through it: a file the create made is removed while its name
  // still leads to it, a file created over keeps its old content, a file
  // opened for writing gets back the content it was opened with. 0, or the
  // negated error (the handle is closed all the same). ERR_INVALID_FUNCTION,
  // with the handle left open, for a handle this host cannot undo (a
  // device): the caller then closes it and deletes by name.
  virtual std::int16_t discard(std::int16_t /*handle*/) { return -ERR_INVALID_FUNCTION; }

  // Requests by handle. Each answers ERR_INVALID_FUNCTION, having done
  // nothing, where the host cannot serve it (a device, a host without it);
  // the caller then makes the request by name.
  //
  // Opens the entry the search of record last delivered, in the directory
  // as that search read it, as open opens a name (mode, sharing, the checks
  // after the locks); the name is not looked up again. Handle or error.
  virtual std::int16_t open_found(const FindRecord& /*record*/, std::uint8_t /*mode*/) {
    return -ERR_INVALID_FUNCTION;
  }
  // Creates name as create does, for the copy of the file open at source: a
  // new file gets the source's permission bits, and a name that is the
  // source's DOS name (or is derived from it) is made under its Linux name
  // (or the same derived from that). A name that leads to the source's own
  // file is neither opened nor emptied: ERR_SAME_AS_SOURCE. Handle or error.
  virtual std::int16_t create_copy(std::int16_t /*source*/, const char* /*name*/,
                                   std::uint16_t /*attrib*/) {
    return -ERR_INVALID_FUNCTION;
  }
  // 1 when the entry the search of record last delivered is the file open at
  // handle (for a file created over: the file its name leads to until the
  // close), 0 when not. Files only.
  virtual std::int16_t found_is_open(const FindRecord& /*record*/, std::int16_t /*handle*/) {
    return -ERR_INVALID_FUNCTION;
  }
  // 1 when two open handles reach the same file, 0 when not. Files only.
  virtual std::int16_t same_handles(std::int16_t /*first*/, std::int16_t /*second*/) {
    return -ERR_INVALID_FUNCTION;
  }
  // The attribute word of the file open at handle (mode 0), or gives it
  // attrib (mode 1), as attributes does by name; the handle stays open.
  virtual std::int16_t handle_attributes(std::int16_t /*handle*/, std::uint16_t /*attrib*/,
                                         std::uint8_t /*mode*/) {
    return -ERR_INVALID_FUNCTION;
  }
  // Ends a copy written through handle: its stamp set (when stamp), closed
  // as close closes it, then given attrib (when 0 or more). The close's
  // answer (the stamp and the word are set as far as they can be, as by
  // name); closed in every case.
  virtual std::int16_t finish_copy(std::int16_t /*handle*/, bool /*stamp*/, std::uint16_t /*time*/,
                                   std::uint16_t /*date*/, std::int32_t /*attrib*/) {
    return -ERR_INVALID_FUNCTION;
  }
};

// The host that the sys_ functions reach. Set once at start-up.
void set_host(Host* host);
Host* current_host();

std::uint16_t sys_get_drive();
std::int16_t sys_create(const char* name, std::uint16_t attrib);
std::int16_t sys_open(const char* name, std::uint8_t mode);
std::int16_t sys_close(std::int16_t handle);
std::uint16_t sys_read(std::int16_t handle, void* buffer, std::uint16_t count);
std::uint16_t sys_write(std::int16_t handle, const void* buffer, std::uint16_t count);
std::int16_t sys_delete(const char* name);
std::int64_t sys_seek(std::int16_t handle, std::int64_t offset, std::uint8_t method);
std::int16_t sys_attributes(const char* name, std::uint16_t attrib, std::uint8_t mode);
[[noreturn]] void sys_exit(int code);
std::int16_t sys_find_first(const char* pattern, std::uint16_t attrib, FindRecord& record);
std::int16_t sys_find_next(FindRecord& record);
std::int16_t sys_file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                           std::uint16_t& date);
void sys_get_date(SysDate& date);
void sys_get_time(SysTime& time);
std::uint16_t sys_get_switch_char();
void sys_set_verify(std::uint16_t flag);
std::uint16_t sys_get_verify();
void sys_set_break(std::uint16_t flag);
std::uint16_t sys_call(std::uint16_t function, std::uintptr_t arg);
std::uint16_t sys_host_version();
std::int16_t sys_resize_memory(std::uint16_t paragraphs);
void sys_set_break_entry(BreakEntry entry);
std::int16_t sys_same_file(const char* first, const char* second);
std::int32_t sys_copy_range(std::int16_t from, std::int16_t to, std::int32_t count,
                            std::int32_t& taken);
std::int16_t sys_discard(std::int16_t handle);
std::int16_t sys_open_found(const FindRecord& record, std::uint8_t mode);
std::int16_t sys_same_handles(std::int16_t first, std::int16_t second);
std::int16_t sys_create_copy(std::int16_t source, const char* name, std::uint16_t attrib);
std::int16_t sys_found_is_open(const FindRecord& record, std::int16_t handle);
std::int16_t sys_handle_attributes(std::int16_t handle, std::uint16_t attrib, std::uint8_t mode);
std::int16_t sys_finish_copy(std::int16_t handle, bool stamp, std::uint16_t time,
                             std::uint16_t date, std::int32_t attrib);

// True when a sys_read or sys_write result is a negated error.
constexpr bool is_io_error(std::uint16_t result) { return (result & 0xFF00) == 0xFF00; }

}  // namespace velta
