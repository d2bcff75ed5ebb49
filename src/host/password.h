// File passwords: kept only as a crypt hash in an extended attribute.
#pragma once

#include <cstdint>

#include "host/at_name.h"

namespace velta::host {

constexpr int PASSWORD_MAX = 8;

// The extended attribute that holds a file's password.
constexpr char kPasswordAttr[] = "user.velta.password";

// 0 when the file at path carries no password (or does not exist), or
// carries this one (compared without regard to case); -86 when it carries
// one and password is missing (null or empty), wrong, or longer than
// PASSWORD_MAX, which no password can be. -5 when whether the file carries a
// password cannot be read: it is then treated as protected.
std::int16_t check_password(const AtName& at, const char* password);
inline std::int16_t check_password(const char* path, const char* password) {
  return check_password(at_path(path), password);
}
// The same for the file open at fd (not O_PATH).
std::int16_t check_password_of(int fd, const char* password);

// Gives the file open at fd the password. 0 (also for an empty password,
// which gives none), or -5 when it cannot be stored, the password being
// longer than PASSWORD_MAX included.
std::int16_t store_password(int fd, const char* password);

}  // namespace velta::host
