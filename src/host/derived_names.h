// Names of copies derived from a destination pattern (*.txt *.bak): the
// command lays the pattern over the DOS name of the source; the copy gets
// the same laid over the source's Linux name, field by field and uncut.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velta::host {

// Lays a pattern's last component over a name, as the command lays it over
// a DOS name: a literal stands for one character of the name, '?' takes the
// name's character at its place, '*' the rest of the name's field, and '.'
// brings both to their next fields. The name's two fields are split at its
// last '.' that is not its first character (".bashrc" is all name field);
// characters are UTF-8 letters whole.
std::string lay_pattern(std::string_view pattern, std::string_view name);

// The Linux name that a name derived from a source's DOS name stands for:
// when component (as the command gives it) is one of the typed patterns laid
// over dos_name, that pattern, as typed, laid over host_name. Empty when no
// pattern gives component, when a literal of the pattern could not be part
// of a new name, or when the result is no name a file can have.
std::string linux_derivation(std::string_view component, std::string_view dos_name,
                             std::string_view host_name, const std::vector<std::string>& patterns);

}  // namespace velta::host
