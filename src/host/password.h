// File passwords: kept only as a crypt hash in an extended attribute.
#pragma once

#include <cstdint>

namespace velta::host {

constexpr int PASSWORD_MAX = 8;

// 0 when the file at path carries no password, or carries this one (compared
// without regard to case); -86 otherwise. password may be empty.
std::int16_t check_password(const char* path, const char* password);

// Gives the file open at fd the password. 0, or -5 when it cannot be stored.
std::int16_t store_password(int fd, const char* password);

}  // namespace velta::host
