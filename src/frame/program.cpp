// The program's entry on Linux: the arguments become the command tail, the
// Linux host is set up from its settings, and start-up takes over.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/outcome.h"
#include "frame/startup.h"
#include "host/arguments.h"
#include "host/linux_host.h"

namespace {

// One screen: what a first run needs, and where the rest is.
constexpr const char* USAGE =
    "usage: velta-copy 'COMMAND'       run one copy command (quote it whole)\n"
    "       velta-copy                 prompts \"Copy:- \": a command a line\n"
    "       velta-copy --names [DIR]   the DOS names of DIR's entries (default .)\n"
    "       velta-copy --help | --version\n"
    "Forms:    a b      copy a to b           *.txt dir   each .txt file into dir\n"
    "          a+b c    join a and b into c   *.txt *.bak each x.txt to x.bak\n"
    "          a+b      append b to a         a+,,        renew a's date and time\n"
    "Switches: /v verify writes   /s hidden and system files too   /z clear bit 7\n"
    "          /c ask before each file (j/n)   /a text (up to Ctrl-Z)   /b binary\n"
    "  / starts a switch: write paths with \\ (..\\a.txt), or set VELTA_SWITCHAR=-\n"
    "Devices:  con (the terminal)  prn, lpt1 (the printer)  aux, com1 (serial)  nul\n"
    "Settings: VELTA_DRIVE_A ... VELTA_DRIVE_Z=DIR   drive roots (none set: C: is /)\n"
    "          VELTA_SWITCHAR=-      - starts switches and / separates directories\n"
    "          VELTA_PRN=PATH|'|CMD' the printer (default |lp)   VELTA_AUX=PATH\n"
    "          VELTA_CONSOLE=dk|raw  national letters as UTF-8, or as stored\n"
    "          VELTA_STATUS=strict   exit 2 when nothing copied or an error shown\n"
    "          VELTA_PROGRESS=off    no progress line for long copies\n"
    "          VELTA_MEMORY, VELTA_HOST_VERSION   memory, host version seen\n"
    "Exit:     0 the command ran, whatever it reported   1 Ctrl-C\n"
    "          2 nothing copied or an error (VELTA_STATUS=strict only)\n"
    "          255 not run: a bad setting, a command over 127 characters\n"
    "Output is Danish, lines end in CR LF. See velta-copy(1): man velta-copy\n";

constexpr const char* VERSION_TEXT =
    "velta-copy " VELTA_VERSION
    "\n"
    "Copyright (c) 2026 the velta-copy developers\n"
    "License: MIT <https://opensource.org/licenses/MIT>\n"
    "This is free software: you may change and share it. There is NO WARRANTY.\n";

// The arguments joined with single blanks, as the host passes a tail.
std::string join_arguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

constexpr int EXIT_REFUSED = 255;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(VERSION_TEXT, stdout);
    return 0;
  }
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--names") == 0) {
    std::string error;
    if (!velta::list_dos_names(argc == 3 ? argv[2] : ".", stdout, error)) {
      std::fprintf(stderr, "velta-copy: --names: %s\n", error.c_str());
      return EXIT_REFUSED;
    }
    return 0;
  }

  const std::string tail = join_arguments(argc, argv);
  // The command has its copy: no password stays where other users can read it.
  velta::host::hide_passwords(argc, argv);
  // A tail is never cut: a command that does not fit is not run at all.
  if (tail.size() > velta::TAIL_MAX) {
    std::fprintf(stderr, "velta-copy: the command is %zu characters long; at most %zu fit\n",
                 tail.size(), velta::TAIL_MAX);
    return EXIT_REFUSED;
  }

  std::string error;
  velta::ProgramSettings settings;
  std::unique_ptr<velta::Host> host = velta::create_linux_host(error, tail.c_str(), &settings);
  if (host == nullptr) {
    std::fprintf(stderr, "velta-copy: %s\n", error.c_str());
    return EXIT_REFUSED;
  }
  velta::set_status_rule(settings.strict_status ? velta::StatusRule::Strict
                                                : velta::StatusRule::Own);
  velta::startup(*host, tail.c_str());
}
