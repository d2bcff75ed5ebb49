// File systems of their own for tests, mounted in a private mount namespace
// of a child process: ramfs (no extended attributes), a small tmpfs (a disk
// that fills up).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velta::testing {

// Runs body in a forked child and returns what it returned; "child failed"
// when the child did not end normally.
std::string in_child(const std::function<std::string()>& body);

// Runs body in a child with a private mount of ramfs and returns what body
// returned; "skip: ..." when such a mount cannot be made here.
std::string on_ramfs(const std::function<std::string(const std::string&)>& body);

// The same with a tmpfs of at most bytes (rounded up to whole pages): a disk
// that fills up.
std::string on_small_tmpfs(std::size_t bytes,
                           const std::function<std::string(const std::string&)>& body);

}  // namespace velta::testing
