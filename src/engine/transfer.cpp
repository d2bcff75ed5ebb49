#include "engine/transfer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/name_rules.h"
#include "engine/checks.h"
#include "engine/copy_state.h"
#include "host/host.h"
#include "output/console.h"

namespace velta {

namespace {

constexpr std::uint8_t END_MARK_BYTE[1] = {EOF_MARK};

// What one request of the kernel copy asks for: a whole number of the blocks
// of any file system that shares extents, so that a copy from the start of a
// file stays on block boundaries; small enough that a break or the verify
// flush comes soon.
constexpr std::int32_t KERNEL_PIECE = std::int32_t{8} << 20;

// One pass over the block, in place. The inner loop of a fixed length is
// what the compiler vectorizes at every optimization level; the last few
// bytes go one at a time.
void clear_bit7(std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t LANE = 64;
  const std::size_t whole = count - count % LANE;
  for (std::size_t i = 0; i < whole; i += LANE) {
    for (std::size_t j = 0; j < LANE; ++j) bytes[i + j] &= 0x7F;
  }
  for (std::size_t i = whole; i < count; ++i) bytes[i] &= 0x7F;
}

// A destination that open_for_append failed to position is closed as it
// stands, so that nothing is written at an unknown place.
std::int16_t give_up_append(std::int16_t handle) {
  sys_close(handle);
  copy_state.dst_open = 0;
  copy_state.dst_appending = 0;
  return -1;
}

// An ASCII append begins on the first mark, at mark_at: the bytes from there
// on are written over, so those a failed append may have to put back are kept
// (in_block of them stand at tail, in the block just read; block_full says
// whether the file goes on after that block). end receives the file's length.
std::int16_t keep_tail(std::int16_t handle, const std::uint8_t* tail, std::uint16_t in_block,
                       bool block_full, std::int64_t mark_at, std::int64_t* end) {
  CopyState& s = copy_state;
  std::uint16_t kept = in_block < APPEND_TAIL_SIZE ? in_block : APPEND_TAIL_SIZE;
  std::memcpy(s.append_tail, tail, kept);
  *end = block_full ? -1 : mark_at + in_block;
  if (block_full && kept < APPEND_TAIL_SIZE) {
    // The file pointer stands right after the block.
    const std::uint16_t got =
        sys_read(handle, s.append_tail + kept, static_cast<std::uint16_t>(APPEND_TAIL_SIZE - kept));
    if (is_io_error(got)) {
      report_error_line(static_cast<std::int16_t>(got));
      return -1;
    }
    if (got < APPEND_TAIL_SIZE - kept) *end = mark_at + in_block + got;
    kept = static_cast<std::uint16_t>(kept + got);
  }
  s.append_tail_used = kept;
  if (*end < 0) *end = sys_seek(handle, 0, SEEK_FROM_END);
  return *end < 0 ? -1 : 0;
}

// Appending in ASCII mode starts on the file's first mark, or at the end of a
// file that has none, wherever that stands: reads the file from its start to
// there. The mark's position (end receives the file's length), or -1 when
// the file could not be read (reported).
std::int64_t find_append_mark(std::int16_t handle, std::int64_t* end) {
  CopyState& s = copy_state;
  std::int64_t counted = 0;
  for (;;) {
    std::uint16_t got = sys_read(handle, s.buf, s.buf_size);
    if (is_io_error(got)) {
      report_error_line(static_cast<std::int16_t>(got));
      return -1;
    }
    const std::uint8_t* mark = find_eof_mark(s.buf, got);
    std::uint16_t count = mark != nullptr ? static_cast<std::uint16_t>(mark - s.buf) : got;
    counted += count;
    if (mark != nullptr) {
      if (keep_tail(handle, mark, static_cast<std::uint16_t>(got - count), got == s.buf_size,
                    counted, end) != 0) {
        return -1;
      }
      return counted;
    }
    if (got != s.buf_size) {
      *end = counted;
      return counted;
    }
  }
}

// The user's own file received a short write while appending (or the command
// was broken off): it gets back its length and the bytes that appending
// wrote over. It stays, and dst_failed stays non-zero, so nobody counts it.
void restore_appended(std::int16_t handle) {
  const CopyState& s = copy_state;
  if (s.append_start < 0) return;  // nothing was written yet
  if (sys_seek(handle, s.append_end, SEEK_FROM_START) != s.append_end) return;
  // A write of 0 bytes sets the length to the current position.
  sys_write(handle, s.buf, 0);
  if (s.append_tail_used == 0) return;
  if (sys_seek(handle, s.append_start, SEEK_FROM_START) != s.append_start) return;
  sys_write(handle, s.append_tail, s.append_tail_used);
}

// Whether the rest of the open source may go from file to file in the host:
// a binary copy whose bytes pass unchanged, neither end a device.
// The close completes the destination: it ends a print job (a command that
// failed or stopped reading early), and puts a file written over in place of
// the old one. One that fails is a failed copy, whatever its size; what the
// host kept (the old file) stays.
void lost_at_close() {
  print_formatted("\r\nDisk fuld\r\n");
  copy_state.dst_failed = 1;
}

// The attribute word a one-to-one copy gets: its source's, hidden only with
// /S, and hidden when a password protects it.
std::uint16_t copy_attributes(const char* destination) {
  const CopyState& s = copy_state;
  std::uint16_t attrib = static_cast<std::uint16_t>(s.src_attrib);
  if ((s.switches & SWITCH_S) == 0) attrib &= static_cast<std::uint16_t>(~ATTR_HIDDEN);
  if (*password_part(destination) != '\0') attrib |= ATTR_HIDDEN;
  return attrib;
}

bool kernel_copy_fits(char* destination) {
  const CopyState& s = copy_state;
  return s.kernel_tried == 0 && s.src_open == 1 && s.ascii_mode == 0 &&
         (s.switches & SWITCH_Z) == 0 && s.src_is_device == 0 && is_device_name(destination) == 0;
}

// The block in the buffer to the destination; false when the write fell short.
bool write_block() {
  CopyState& s = copy_state;
  if ((s.switches & SWITCH_Z) != 0) clear_bit7(s.buf, s.buf_used);
  return sys_write(s.dst_handle, s.buf, s.buf_used) == s.buf_used;
}

// Copies the rest of the source by the host's kernel copy, the block now in
// the buffer first; false when the disk is full. Where the host cannot copy
// between these two, the buffer loop goes on from where the kernel stopped,
// the source still open.
bool copy_by_kernel() {
  CopyState& s = copy_state;
  s.kernel_tried = 1;
  // A destination of its own is still empty: the block goes again, from the
  // file, so that the copy keeps to the file system's block boundaries and
  // can share the source's extents.
  if (s.combining == 0 &&
      sys_seek(s.src_handle, -static_cast<std::int64_t>(s.buf_used), SEEK_FROM_CURRENT) >= 0) {
    s.buf_loaded = 0;
  }
  if (s.buf_loaded == 1) {
    if (!write_block()) return false;
    s.buf_loaded = 0;
  }
  for (;;) {
    std::int32_t taken = 0;
    const std::int32_t put = sys_copy_range(s.src_handle, s.dst_handle, KERNEL_PIECE, taken);
    if (put == -ERR_INVALID_FUNCTION) return true;
    if (put != taken) return false;
    if (taken == 0) {
      close_source();
      return true;
    }
  }
}

// The destination held by the handle its create or open gave; a failure is
// reported instead.
bool destination_opened(std::int16_t handle) {
  if (handle < 0) {
    report_error_line(handle);
    return false;
  }
  copy_state.dst_handle = handle;
  copy_state.dst_open = 1;
  return true;
}

// A source read to its end: closed, unless its destination is still to be
// made, which is then created as its copy.
void end_source() {
  CopyState& s = copy_state;
  if (s.dst_open == 0 && s.src_is_device == 0) {
    s.src_ended = 1;
    return;
  }
  close_source();
}

// The create of the destination as the copy of the open source, with the
// question whether it is that source itself when it is still open: the
// handle, or -1 when nothing was made (reported). ERR_INVALID_FUNCTION when
// the host makes neither by handle.
std::int16_t create_as_copy(char* source, char* destination, bool to_device, bool pending) {
  CopyState& s = copy_state;
  std::int16_t handle = -ERR_INVALID_FUNCTION;
  if (s.src_open == 1 && s.src_is_device == 0 && !to_device) {
    handle = sys_create_copy(s.src_handle, destination, 0);
  }
  if (handle == -ERR_INVALID_FUNCTION && pending && same_file(source, destination, 1) == 1) {
    handle = -ERR_SAME_AS_SOURCE;
  } else if (handle == -ERR_SAME_AS_SOURCE) {
    report_self_copy();
  }
  if (handle != -ERR_SAME_AS_SOURCE) return handle;
  s.dst_is_source = 1;
  return -1;
}

}  // namespace

void close_source() {
  CopyState& s = copy_state;
  if (s.src_open == 1) sys_close(s.src_handle);
  s.src_open = 0;
  s.src_ended = 0;
}

std::int16_t open_source(char* name, const FindRecord* found) {
  CopyState& s = copy_state;
  s.src_open = 0;
  s.src_ended = 0;
  s.self_check_pending = 0;
  s.buf_loaded = 0;
  s.kernel_tried = 0;
  s.src_is_device = is_device_name(name) != 0 ? 1 : 0;
  if (s.src_is_device == 1) s.keep_stamp = 0;
  if (s.src_is_device == 1 && s.ascii_mode == 0) {
    print_formatted("Cannot do binary reads from a device\r\n");
    return -1;
  }
  if (s.src_is_device == 1 && s.device_kind == DEV_AUX) s.buf_size = 1;

  // Deny-write is refused while another open can write the file: another
  // user's copy may be filling it at this moment. Read without that guard,
  // the copy could take the file empty or half written and count it as
  // copied; the refusal is reported instead.
  // A password in the name goes with the name.
  std::int16_t handle = -ERR_INVALID_FUNCTION;
  if (found != nullptr && s.src_is_device == 0 && *password_part(name) == '\0') {
    handle = sys_open_found(*found, OPEN_READ_DENY_WRITE);
  }
  if (handle == -ERR_INVALID_FUNCTION) handle = sys_open(name, OPEN_READ_DENY_WRITE);
  s.src_handle = handle;
  if (handle < 0) {
    report_error_line(handle);
    return -1;
  }
  s.src_open = 1;
  sys_file_time(0, handle, s.src_time, s.src_date);
  std::int16_t attrib = sys_handle_attributes(handle, 0, 0);
  if (attrib == -ERR_INVALID_FUNCTION) attrib = sys_attributes(name, 0, 0);
  // A failed query gives the destination plain attributes, never the error.
  s.src_attrib = attrib < 0 ? 0 : attrib;
  if (fill_buffer() != 0) return -1;
  s.buf_loaded = 1;
  return 0;
}

std::int16_t fill_buffer() {
  CopyState& s = copy_state;
  s.buf_loaded = 0;
  std::uint16_t got = sys_read(s.src_handle, s.buf, s.buf_size);
  if (is_io_error(got)) {
    s.buf_used = 0;
    report_error_line(static_cast<std::int16_t>(got));
    close_source();
    return -1;
  }
  s.buf_used = got;
  bool ended = false;
  const std::uint8_t* mark = s.ascii_mode == 1 ? find_eof_mark(s.buf, got) : nullptr;
  if (mark != nullptr) {
    s.buf_used = static_cast<std::uint16_t>(mark - s.buf);
    ended = true;
  } else if (s.src_is_device == 0) {
    ended = got != s.buf_size;
  } else {
    // A device that has nothing more to give ends as at a mark.
    ended = got == 0;
  }
  if (ended) end_source();
  s.buf_loaded = 1;
  return 0;
}

std::int16_t transfer_source(char* source, char* destination) {
  CopyState& s = copy_state;
  s.dst_is_source = 0;
  for (;;) {
    if (s.buf_loaded == 0) {
      std::int16_t loaded = s.src_open == 0 ? open_source(source) : fill_buffer();
      if (loaded != 0) {
        // A destination of its own that got only the beginning of a source
        // that could not be read to its end is no copy: it goes, uncounted.
        // The command goes on; a joined destination keeps what it has.
        if (s.combining == 0 && s.dst_open == 1) finish_destination(destination, s.dst_handle, 1);
        return -1;
      }
    }
    if (s.dst_open == 0) {
      s.dst_failed = create_destination(source, destination);
      // A source read to its end was kept open for its create only.
      if (s.src_ended == 1) close_source();
      if (s.dst_failed != 0) break;
    }
    const bool written = kernel_copy_fits(destination) ? copy_by_kernel() : write_block();
    if (!written) {
      print_formatted("\r\nDisk fuld\r\n");
      s.dst_failed = 1;
      break;
    }
    s.buf_loaded = 0;
    if (s.src_open == 1) continue;
    if (s.combining == 0) {
      finish_destination(destination, s.dst_handle, s.dst_failed);
      // A print job that failed at its close is no copy.
      if (s.dst_failed != 0) return -1;
    }
    return 0;
  }
  close_source();
  return -1;
}

std::int16_t create_destination(char* source, char* destination) {
  CopyState& s = copy_state;
  const bool pending = s.self_check_pending == 1;
  s.self_check_pending = 0;
  s.dst_is_source = 0;
  if (s.dst_open == 1) return -1;
  if (destination[0] == '\0' || has_wildcard(destination) != 0) return -1;
  const bool to_device = is_device_name(destination) != 0;
  if (to_device) s.keep_stamp = 0;
  std::int16_t handle = create_as_copy(source, destination, to_device, pending);
  if (s.dst_is_source == 1) return -1;
  if (handle == -ERR_INVALID_FUNCTION) handle = sys_create(destination, 0);
  if (!destination_opened(handle)) return -1;
  s.dst_appending = 0;
  return 0;
}

std::int16_t open_for_append(char* destination) {
  CopyState& s = copy_state;
  stamp_now(destination);
  const std::int16_t handle = sys_open(destination, OPEN_RW_EXCLUSIVE);
  if (!destination_opened(handle)) return -1;
  // From here on the file is the user's own to keep, whatever ends the
  // command; until its place is known nothing is written to it.
  s.dst_appending = 1;
  s.append_start = -1;
  s.append_tail_used = 0;
  // Whatever the buffer held is no block of any source now.
  s.buf_loaded = 0;

  std::int64_t position = 0;
  std::int64_t end = 0;
  if (s.ascii_mode == 1) {
    const std::int64_t mark_at = find_append_mark(handle, &end);
    if (mark_at < 0) return give_up_append(handle);
    position = sys_seek(handle, mark_at, SEEK_FROM_START);
  } else {
    position = sys_seek(handle, 0, SEEK_FROM_END);
    end = position;
  }
  if (position < 0) return give_up_append(handle);
  s.append_start = position;
  s.append_end = end;
  return 0;
}

// A command broken off: the source goes, and the destination being written is
// handled as one whose write failed.
void abandon_transfer(char* destination) {
  CopyState& s = copy_state;
  close_source();
  if (s.dst_open == 1) finish_destination(destination, s.dst_handle, 1);
}

void finish_destination(char* destination, std::int16_t handle, std::int16_t failed) {
  CopyState& s = copy_state;
  bool mark_wanted = s.ascii_mode == 1 && is_device_name(destination) == 0;
  if (s.dst_open == 0) return;
  if (failed != 0) {
    // The host undoes what the handle did while it still holds the file: a
    // new file goes, a file created over keeps its old content, the user's
    // own file appended to gets back what it held. A host that cannot is
    // answered as before: put back from what was kept here, closed, and a
    // destination of its own deleted by name.
    if (sys_discard(handle) == -ERR_INVALID_FUNCTION) {
      if (s.dst_appending == 1) restore_appended(handle);
      sys_close(handle);
      if (s.dst_appending == 0) sys_delete(destination);
    }
    // Cleared only now: a break during the discard leaves the destination
    // still to be removed.
    s.dst_open = 0;
    s.dst_appending = 0;
    return;
  }
  if ((s.dst_switches & SWITCH_A) != 0) mark_wanted = true;
  if ((s.dst_switches & SWITCH_B) != 0) mark_wanted = false;
  if (mark_wanted) sys_write(handle, END_MARK_BYTE, 1);
  // The stamp, the close and the word in one request where the host can.
  const std::int32_t attrib = s.keep_stamp == 1 ? copy_attributes(destination) : -1;
  const std::int16_t finished =
      sys_finish_copy(handle, s.keep_stamp == 1, s.src_time, s.src_date, attrib);
  if (finished != -ERR_INVALID_FUNCTION) {
    s.dst_open = 0;
    s.dst_appending = 0;
    if (finished < 0) lost_at_close();
    return;
  }
  if (s.keep_stamp == 1) sys_file_time(1, handle, s.src_time, s.src_date);
  const std::int16_t closed = sys_close(handle);
  s.dst_open = 0;
  s.dst_appending = 0;
  if (closed < 0) {
    lost_at_close();
    return;
  }
  if (s.keep_stamp == 1) sys_attributes(destination, copy_attributes(destination), 1);
}

}  // namespace velta
