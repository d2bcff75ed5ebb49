#include "host/dos_names.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "host/case_fold.h"

namespace velta::host {

namespace {

constexpr std::string_view kSpecialChars = "!#$%&'()-@^_{}~`";

// Digits of an alias: lower case so that an alias is already folded.
constexpr std::string_view kAliasDigits = "0123456789abcdefghijklmnopqrstuv";

// FNV-1a, 64 bits: stable across runs and builds, unlike std::hash.
std::uint64_t name_hash(std::string_view name, unsigned k) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001b3ull;
  };
  for (unsigned char c : name) mix(c);
  mix(0);
  for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(k >> (8 * i)));
  return h;
}

bool equals_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_char(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) {
      return false;
    }
  }
  return true;
}

struct DeviceEntry {
  std::string_view name;
  Device device;
};
constexpr std::array<DeviceEntry, 6> kDevices{{{"con", Device::Con},
                                               {"prn", Device::Prn},
                                               {"lpt1", Device::Prn},
                                               {"aux", Device::Aux},
                                               {"com1", Device::Aux},
                                               {"nul", Device::Nul}}};

}  // namespace

bool is_short_name_char(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && kSpecialChars.find(static_cast<char>(c)) != std::string_view::npos;
}

unsigned char fold_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

std::string fold_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(fold_char(static_cast<unsigned char>(c)));
  return folded;
}

bool is_valid_short_name(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > SHORT_BASE_MAX) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > SHORT_EXT_MAX)) return false;
  for (unsigned char c : base) {
    if (!is_short_name_char(c)) return false;
  }
  for (unsigned char c : ext) {
    if (!is_short_name_char(c)) return false;
  }
  // A file called con would otherwise be unreachable behind the device.
  return device_of(name) == Device::None;
}

bool is_creatable_name(std::string_view name) {
  // Dots alone name no file on a DOS host ("...", "...."), only the
  // directory entries "." and "..".
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c != '.' && !is_short_name_char(c)) return false;
  }
  return true;
}

std::string make_alias(std::string_view host_name, unsigned k) {
  std::string_view stem = host_name;
  while (!stem.empty() && stem.front() == '.') stem.remove_prefix(1);
  std::string_view ext;
  std::size_t dot = stem.rfind('.');
  if (dot != std::string_view::npos) {
    ext = stem.substr(dot + 1);
    stem = stem.substr(0, dot);
  }
  // Whole characters only: a UTF-8 letter that does not fit is left out
  // with the rest, never cut.
  auto clean = [](std::string_view text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t length = char_length(text, i);
      const auto c = static_cast<unsigned char>(text[i]);
      if (length > 1 || (is_short_name_char(c) && c != '~')) {
        if (out.size() + length > limit) break;
        for (std::size_t k = 0; k < length; ++k) {
          out.push_back(static_cast<char>(fold_char(static_cast<unsigned char>(text[i + k]))));
        }
      }
      i += length;
    }
    return out;
  };
  // The first variants keep more of the name; later ones trade it for a
  // wider hash, so that even a directory of many names alike finds room.
  std::size_t prefix = k < 4 ? 4 : k < 12 ? 2 : 0;
  std::string alias = clean(stem, prefix);
  alias.push_back('~');
  std::uint64_t h = name_hash(host_name, k);
  while (alias.size() < SHORT_BASE_MAX) {
    alias.push_back(kAliasDigits[h & 31]);
    h >>= 5;
  }
  std::string extension = clean(ext, SHORT_EXT_MAX);
  if (!extension.empty()) alias += "." + extension;
  return alias;
}

std::string printable_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char code[5];
      std::snprintf(code, sizeof code, "\\%03o", c);
      out += code;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Device device_of(std::string_view component) {
  if (!component.empty() && component.back() == ':') component.remove_suffix(1);
  for (const DeviceEntry& entry : kDevices) {
    if (equals_folded(component, entry.name)) return entry.device;
  }
  return Device::None;
}

}  // namespace velta::host
