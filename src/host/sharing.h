// Sharing modes between every open made through this host, in this process
// and in every other, by open-file-description locks on reserved offsets.
#pragma once

#include <cstdint>

namespace velta::host {

enum class Access { Read, Write, ReadWrite };

// The sharing field of an open mode (bits 4 to 6).
constexpr std::uint8_t SHARE_COMPAT = 0;
constexpr std::uint8_t SHARE_DENY_ALL = 1;
constexpr std::uint8_t SHARE_DENY_WRITE = 2;
constexpr std::uint8_t SHARE_DENY_READ = 3;
constexpr std::uint8_t SHARE_DENY_NONE = 4;

// Takes the locks of an open of fd with this access and sharing. 0 when
// granted; -1 when another open of the same file conflicts. The locks belong
// to fd's open file description and go with its last close.
int share_open(int fd, Access access, std::uint8_t sharing);

// 0 when no open made through this host holds the file behind fd, -1 when one
// does (a delete is then refused).
int share_probe_unused(int fd);

}  // namespace velta::host
