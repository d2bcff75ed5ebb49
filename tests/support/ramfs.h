// A file system without extended attributes, for tests: ramfs mounted in a
// private mount namespace of a child process.
#pragma once

#include <functional>
#include <string>

namespace velta::testing {

// Runs body in a forked child and returns what it returned; "child failed"
// when the child did not end normally.
std::string in_child(const std::function<std::string()>& body);

// Runs body in a child with a private mount of ramfs and returns what body
// returned; "skip: ..." when such a mount cannot be made here.
std::string on_ramfs(const std::function<std::string(const std::string&)>& body);

}  // namespace velta::testing
