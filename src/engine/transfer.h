// Moving one source's bytes into the destination through the transfer buffer.
#pragma once

#include <cstdint>

namespace velta {

struct FindRecord;

// Opens the source name, as found is the search record that just delivered
// it (null when no search did): then through that record where the host can.
std::int16_t open_source(char* name, const FindRecord* found = nullptr);
std::int16_t fill_buffer();
// Moves the open (or not yet opened) source into the destination, creating
// it first when none is open. 0 when the source went whole: not joined, the
// destination is then complete and closed, and the caller counts it. -1 when
// it did not; dst_failed is then non-zero when the destination is lost.
std::int16_t transfer_source(char* source, char* destination);
// The destination, made as the copy of source where the host can; -1 when it
// could not be made (reported), dst_is_source set when it is the source.
std::int16_t create_destination(char* source, char* destination);
// Closes the source when it is open.
void close_source();
std::int16_t open_for_append(char* destination);
void finish_destination(char* destination, std::int16_t handle, std::int16_t failed);
// The command is broken off: the source closed, an open destination finished
// as failed (deleted, or put back when it was being appended to).
void abandon_transfer(char* destination);

}  // namespace velta
