// Device names, the end mark, the self-copy test and the date renewal.
#pragma once

#include <cstdint>

namespace velta {

std::int16_t is_device_name(char* name);
// The first EOF_MARK among count bytes, or nullptr.
const std::uint8_t* find_eof_mark(const std::uint8_t* start, std::uint16_t count);
std::int16_t same_file(char* source, char* destination, std::int16_t report);
std::int16_t stamp_now(const char* name);

}  // namespace velta
