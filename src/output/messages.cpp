// The Danish messages of the host's error codes, and the reports that use
// them.
#include <cstdint>

#include "host/host.h"
#include "output/console.h"

namespace velta {

namespace {

constexpr int ERROR_MESSAGE_COUNT = 19;

// Indexed by the host error code after remapping; nullptr where there is no
// message.
constexpr const char* ERROR_MESSAGES[ERROR_MESSAGE_COUNT + 1] = {
    nullptr,                         // 0: no error
    nullptr,                         // 1
    "Fil ikke fundet",               // 2, and 18
    "Katalogsti ikke fundet",        // 3
    "For mange }bne filer",          // 4
    "Kan ikke udf|res",              // 5
    nullptr,                         // 6
    nullptr,                         // 7
    "For lidt lager",                // 8
    nullptr,                         // 9
    "Fejl i environment",            // 10
    nullptr,                         // 11
    nullptr,                         // 12
    nullptr,                         // 13
    nullptr,                         // 14
    "Ulovlig diskbetegnelse",        // 15
    "Fil optaget af andet program",  // 16, and 32
    "Diskfejl",                      // 17, and 83
    "Forkert l|sen",                 // 18, from 86
    "Fejl ved programindl{sning",    // 19
};

// Several host codes share one message. Each code is remapped at most once,
// so 86 stops at 18 and never goes on to 2.
int remap_error(int error) {
  if (error == ERR_NO_MORE_FILES) return ERR_FILE_NOT_FOUND;
  if (error == ERR_SHARING_VIOLATION) return 16;
  if (error == ERR_FAIL_ON_INT24) return 17;
  if (error == ERR_INVALID_PASSWORD) return 18;
  return error;
}

}  // namespace

std::int16_t report_error(std::int16_t code) {
  if (code >= 0) return code;
  const int error = -static_cast<int>(code);
  const int index = remap_error(error);
  if (index >= 1 && index <= ERROR_MESSAGE_COUNT && ERROR_MESSAGES[index] != nullptr) {
    print_formatted("%s", ERROR_MESSAGES[index]);
  } else {
    // The host's own number: a remapped code always has a message.
    print_formatted("Internal Error Code %02xh", error);
  }
  return code;
}

void report_error_line(std::int16_t code) {
  report_error(code);
  print_newline();
}

void report_syntax_error() { print_formatted("Syntaks fejl"); }

}  // namespace velta
