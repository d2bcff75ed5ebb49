// Sharing modes between every open made through this host, in this process
// and in every other, by open-file-description locks on reserved offsets.
//
// How the modes meet: an open holds the access it asks for and denies what
// its sharing mode denies. It is refused when another open denies an access
// it asks for, or holds an access it denies. Compatibility mode denies
// nothing, like deny none, and compatibility opens never refuse each other.
// A create takes write access and denies writing to others (SHARE_CREATE):
// it is refused while another open can write the file or denies writing, and
// while it fills the file nobody else can write it or read it deny-write.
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
// The sharing of a create.
constexpr std::uint8_t SHARE_CREATE = SHARE_DENY_WRITE;

// Takes the locks of an open of fd with this access and sharing. 0 when
// granted; -1 when another open of the same file conflicts, when the sharing
// value is none of the five above, or when the wait for another open's check
// was interrupted by a signal. The locks belong to fd's open file description
// and go with its last close. fd may have been opened for reading, writing or
// both; the access asked for need not match it. open_flags are the flags fd
// was opened with, when the caller knows them (-1: they are asked for). On a
// file system that keeps no locks at all every open is granted, as on a host
// without file sharing.
int share_open(int fd, Access access, std::uint8_t sharing, int open_flags = -1);

// Takes the locks of an open of a file that no other process can reach yet
// (an unnamed file, before it has its name): nothing to test, so no gate.
// 0, or -1 when a lock cannot be taken.
int share_take_unreached(int fd, Access access, std::uint8_t sharing, int open_flags = -1);

// 0 when no open made through this host holds the file behind fd, -1 when one
// does (a delete is then refused). fd must be a real open of the file (not
// O_PATH). On 0, fd's description also denies every other open until it is
// closed, so that keeping fd open until the file is unlinked leaves no moment
// in which another open can slip in between the probe and the delete.
int share_probe_unused(int fd);

}  // namespace velta::host
