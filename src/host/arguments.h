// The program's arguments as other users see them in the process list.
#pragma once

namespace velta::host {

// Blanks out the password part of every name in the arguments (from its ';'
// to the end of the name: a blank, '+', '=', ',' or the end of the argument),
// so that /proc/<pid>/cmdline, which every user of the machine may read,
// never shows a password. What follows a password moves up to the ';' and
// the bytes freed at the end of the argument become NUL. argv[0] is left.
void hide_passwords(int argc, char** argv);

}  // namespace velta::host
