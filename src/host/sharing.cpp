#include "host/sharing.h"

namespace velta::host {

// Until sharing between users is built every open is granted.
int share_open(int, Access, std::uint8_t) { return 0; }
int share_probe_unused(int) { return 0; }

}  // namespace velta::host
