// The program's entry on Linux.
#include <cstdio>
#include <cstring>

namespace {

void print_usage() {
  std::fputs(
      "usage: velta-copy 'COMMAND'\n"
      "       velta-copy            (prompt mode: one command per line at \"Copy:- \")\n"
      "       velta-copy --help | --version\n",
      stdout);
}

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
  std::fputs("velta-copy: the copy command is not complete yet\n", stderr);
  return 2;
}
