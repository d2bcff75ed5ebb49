// Exposes the host's DOS attributes of a file to a test script.
//
//   dos_attrib_tool get PATH        prints the attribute word, two hex digits
//   dos_attrib_tool set PATH HEX    sets it; prints the result (0 or -5)
//   dos_attrib_tool new PATH        creates PATH as the host creates a file
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/dos_attrib.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: dos_attrib_tool get|set|new PATH [HEX]\n", stderr);
    return 2;
  }
  const char* command = argv[1];
  const char* path = argv[2];
  if (std::strcmp(command, "new") == 0) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      std::perror(path);
      return 1;
    }
    velta::host::note_new_file(fd, path);
    ::close(fd);
    return 0;
  }
  struct stat st;
  if (::stat(path, &st) != 0) {
    std::perror(path);
    return 1;
  }
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  if (std::strcmp(command, "get") == 0 && argc == 3) {
    std::printf("%02x\n", velta::host::get_dos_attributes(path, st, name));
    return 0;
  }
  if (std::strcmp(command, "set") == 0 && argc == 4) {
    char* end = nullptr;
    unsigned long attrib = std::strtoul(argv[3], &end, 16);
    if (*end != '\0' || attrib > 0xFFFF) return 2;
    std::printf("%d\n",
                velta::host::set_dos_attributes(path, st, static_cast<std::uint16_t>(attrib)));
    return 0;
  }
  return 2;
}
