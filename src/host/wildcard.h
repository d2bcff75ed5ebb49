// Matching of DOS search patterns over the 8 + 3 fields of a name.
#pragma once

#include <string_view>

namespace velta::host {

// True when the pattern holds '*' or '?'.
bool has_wildcards(std::string_view pattern);

// DOS matching, case-blind: both are cut into a name field of 8 and an
// extension field of 3, '*' fills the rest of its field with '?', and '?'
// matches any character or none. "*.*" matches every name, "*" only names
// without an extension.
bool dos_match(std::string_view pattern, std::string_view name);

// The same over a Linux name read as a DOS name: the part before its last
// '.' is the name field, the part after it the extension field, each cut to
// its width ("kapitel*.txt" matches "kapitel_01.txt", "*.gz" "x.tar.gz").
bool linux_name_match(std::string_view pattern, std::string_view host_name);

}  // namespace velta::host
