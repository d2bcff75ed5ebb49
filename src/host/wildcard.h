// Matching of search patterns: DOS patterns over the 8 + 3 fields of a DOS
// name, and patterns over Linux names as a Linux user reads them.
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

// A Linux name as a Linux user reads a pattern: the pattern and the name
// each split at their last '.' (the part after it empty when there is none),
// part against part, whole; '*' any run of characters, '?' one character (a
// UTF-8 letter whole), case-blind. "kapitel*.txt" matches "kapitel_01.txt",
// "*.gz" "x.tar.gz", "*.*" every name, "*" those without a '.'.
bool linux_name_match(std::string_view pattern, std::string_view name);

// Whether a field of the pattern (split at its first '.') holds a name
// character after a '*': text that the DOS rules would drop ("*-001.jpg").
bool has_text_after_star(std::string_view pattern);

// Whether a pattern finds the directory entry of these names. A pattern with
// text after a '*' matches the Linux name or the DOS name as a Linux user
// reads it, so that no alias matches it by the DOS rules; any other matches
// the DOS name by the DOS rules or the Linux name as a Linux user reads it.
bool entry_matches(std::string_view pattern, std::string_view host_name, std::string_view dos_name);

}  // namespace velta::host
