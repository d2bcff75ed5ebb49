// The lexical routines of a copy command. They work in place on the command
// text: NUL-terminated, at most 127 characters.
#pragma once

#include <cstdint>

namespace velta {

char char_lower(char c);
char* skip_blanks(char* p);
const char* skip_blanks(const char* p);
void remove_blanks(char* text);
char* filename_part(char* name);
const char* filename_part(const char* name);
// mode 0 checks and reports, mode 1 collects silently. 0, or -1 when mode 0
// met a letter outside the set.
std::int16_t parse_switches(std::int16_t mode, std::uint16_t* bits, const char* letters,
                            char* text);
char* next_name(char* list, char* delimiter);
char* find_destination(char* list, std::uint8_t* count);

}  // namespace velta
