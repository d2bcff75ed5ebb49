// The shared state of one copy command: one record for the whole run.
#pragma once

#include <cstdint>

namespace velta {

constexpr std::uint8_t EOF_MARK = 0x1A;

// The bytes after the first EOF_MARK of a file appended to in ASCII mode that
// a failed append can put back.
constexpr std::uint16_t APPEND_TAIL_SIZE = 32768;

// Device kinds, as is_device_name leaves them in device_kind.
constexpr std::uint16_t DEV_CON = 0;
constexpr std::uint16_t DEV_PRN = 1;
constexpr std::uint16_t DEV_LPT1 = 2;
constexpr std::uint16_t DEV_AUX = 3;
constexpr std::uint16_t DEV_COM1 = 4;
constexpr std::uint16_t DEV_NUL = 5;

// Global switch bits.
constexpr std::uint16_t SWITCH_V = 1;
constexpr std::uint16_t SWITCH_S = 2;
constexpr std::uint16_t SWITCH_Z = 4;
constexpr std::uint16_t SWITCH_C = 8;
// Per-name switch bits.
constexpr std::uint16_t SWITCH_A = 1;
constexpr std::uint16_t SWITCH_B = 2;

struct CopyState {
  char* src_text;
  std::uint16_t switches;
  std::int16_t dst_handle;
  std::int16_t src_handle;
  std::uint16_t combining;
  std::uint16_t ascii_mode;
  // 32 bits: a directory on this host may hold more files than 16 bits count.
  std::uint32_t files_copied;
  std::int16_t src_attrib;
  std::uint16_t src_is_device;
  std::uint16_t buf_used;
  std::uint16_t keep_stamp;
  std::uint16_t src_date;
  std::uint16_t binary_given;
  std::uint16_t src_time;
  std::int16_t dst_failed;
  std::uint8_t* buf;
  char* dst_text;
  std::uint16_t buf_loaded;
  std::uint16_t buf_size;
  std::uint16_t src_open;
  std::uint16_t dst_open;
  std::uint16_t dst_switches;
  std::uint16_t device_kind;

  // The destination was opened by open_for_append: it is the user's own file,
  // and a failed append puts it back as it was instead of deleting it.
  std::uint16_t dst_appending;
  // Where appending began (-1 while that is not known: nothing is written
  // then) and the file's length at that moment.
  std::int64_t append_start;
  std::int64_t append_end;
  // The bytes from append_start on that the appended data writes over: an
  // ASCII append begins on the first EOF_MARK, and whatever followed it is
  // the user's too.
  std::uint16_t append_tail_used;
  std::uint8_t append_tail[APPEND_TAIL_SIZE];

  // The host's kernel copy was tried for the source now open: after a
  // refusal the rest of that file goes through the buffer.
  std::uint16_t kernel_tried;

  // The open source has been read to its end; it stays open until its
  // destination is made, which is created as its copy.
  std::uint16_t src_ended;
  // Whether the destination is the source itself is still to be asked: at
  // the create, which the host answers from the source's handle, or by name
  // where it cannot.
  std::uint16_t self_check_pending;
  // The destination was found to be the source itself (reported): nothing
  // was created.
  std::uint16_t dst_is_source;
};

extern CopyState copy_state;

}  // namespace velta
