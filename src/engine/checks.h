// Device names, the end mark, the self-copy test and the date renewal.
#pragma once

#include <cstdint>

namespace velta {

struct FindRecord;

std::int16_t is_device_name(char* name);
// The first EOF_MARK among count bytes, or nullptr.
const std::uint8_t* find_eof_mark(const std::uint8_t* start, std::uint16_t count);
std::int16_t same_file(char* source, char* destination, std::int16_t report);
// As same_file with report, for a copy whose destination is made by
// transfer_source: where the source is an open file the question waits for
// the create, which the host answers from the source's handle (0 now).
std::int16_t same_file_at_create(char* source, char* destination);
// As same_file with report, for the one destination open while a search
// delivers its next source in found: asked of the host by the two files
// where it can tell, else by name.
std::int16_t same_as_destination(char* source, char* destination, const FindRecord& found,
                                 std::int16_t report);
// Says that a copy's destination is its source, and closes the source.
void report_self_copy();
std::int16_t stamp_now(const char* name);

}  // namespace velta
