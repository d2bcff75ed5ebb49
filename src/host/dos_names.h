// DOS names of host directory entries: the short-name character set, case
// folding, the 8 + 3 form, deterministic aliases and the reserved devices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velta::host {

constexpr std::size_t SHORT_BASE_MAX = 8;
constexpr std::size_t SHORT_EXT_MAX = 3;
constexpr std::size_t SHORT_NAME_MAX = SHORT_BASE_MAX + 1 + SHORT_EXT_MAX;

// Letters, digits, bytes 80h to FFh and ! # $ % & ' ( ) - @ ^ _ { } ~ `.
bool is_short_name_char(unsigned char c);

// ASCII letters to lower case; every other byte as it is: the form of a DOS
// name, as the command shows it. Names are compared case-blind by their
// fold_key (case_fold.h), which folds UTF-8 letters too.
unsigned char fold_char(unsigned char c);
std::string fold_name(std::string_view name);

// 1 to 8 name characters, optionally '.' and 1 to 3 extension characters,
// and not a reserved device name.
bool is_valid_short_name(std::string_view name);

// The name a new file may be given: every byte a short-name character or '.',
// and not dots alone.
bool is_creatable_name(std::string_view name);

// The alias of variant k for a host name that has no DOS name of its own: up
// to four of its name characters (fewer in later variants), '~', digits of a
// hash of the whole name and k, and up to three characters of its extension,
// bytes counted, never cutting a UTF-8 letter. Always a valid short name.
std::string make_alias(std::string_view host_name, unsigned k);

// A host name as one line of text can hold it: control bytes (a newline,
// an escape sequence) and the backslash that marks them written as \ooo and
// \\.
std::string printable_name(std::string_view name);

enum class Device : std::uint8_t { None, Con, Prn, Aux, Nul };

// con, prn, lpt1, aux, com1 and nul, case-blind, with or without a final ':'.
Device device_of(std::string_view component);

}  // namespace velta::host
