/*
 * Scans names in place, without copying or allocating anything.
 */
#include "base/name_rules.h"

#include "base/host_settings.h"

namespace velta {

std::int16_t has_wildcard(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '*' || *text == '?') return 1;
  }
  return 0;
}

const char* password_part(const char* name) {
  while (*name != '\0' && *name != list_sep) ++name;
  return name;
}

char* password_part(char* name) {
  // Casting const away is sound here because the caller passed a writable name.
  return const_cast<char*>(password_part(static_cast<const char*>(name)));
}

}  // namespace velta
