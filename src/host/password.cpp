#include "host/password.h"

namespace velta::host {

// Until file passwords are built no file carries one.
std::int16_t check_password(const char*, const char*) { return 0; }
std::int16_t store_password(int, const char*) { return 0; }

}  // namespace velta::host
