// The rules of a name that the command and the transfer engine both apply.
#pragma once

#include <cstdint>

namespace velta {

// 1 when the text holds a '*' or a '?', else 0.
std::int16_t has_wildcard(const char* text);
// Where a name's password begins: at its first list_sep, or at its end when
// it carries none.
char* password_part(char* name);
const char* password_part(const char* name);

}  // namespace velta
