// The program's entry on Linux: the arguments become the command tail, the
// Linux host is set up from its settings, and start-up takes over.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/startup.h"
#include "host/arguments.h"
#include "host/linux_host.h"

namespace {

void print_usage() {
  std::fputs(
      "usage: velta-copy 'COMMAND'\n"
      "       velta-copy            (prompt mode: one command per line at \"Copy:- \")\n"
      "       velta-copy --names [DIR]  (the DOS names of the entries of DIR, default .)\n"
      "       velta-copy --help | --version\n"
      "\n"
      "Quote the whole command once, so that the shell neither expands wildcards\n"
      "nor eats backslashes: velta-copy '*.txt \\backup', velta-copy 'a+b c /v'.\n"
      "A file with a long Linux name is found under a DOS name with a ~ (--names\n"
      "shows them) and its copy keeps the Linux name.\n",
      stdout);
}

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
    print_usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("velta-copy %s\n", VELTA_VERSION);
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
  std::unique_ptr<velta::Host> host = velta::create_linux_host(error, tail.c_str());
  if (host == nullptr) {
    std::fprintf(stderr, "velta-copy: %s\n", error.c_str());
    return EXIT_REFUSED;
  }
  velta::startup(*host, tail.c_str());
}
