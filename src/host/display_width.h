// How many columns of a terminal a UTF-8 text takes: one a character, two a
// wide East Asian one; a byte that starts no character takes one.
#pragma once

#include <cstddef>
#include <string_view>

namespace velta::host {

std::size_t display_width(std::string_view text);

}  // namespace velta::host
