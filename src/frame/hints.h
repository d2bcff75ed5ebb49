// Hints for a user whose Linux habits misfired: one line on standard error
// after a command that failed, never a change to what the command shows.
#pragma once

#include <string>

namespace velta {

// The hint for a command as it was typed, given the switch character; empty
// when it holds nothing a hint can help with: a word that looks like a
// Linux path while / starts switches (../a.txt, ./x, /home/ole/x.txt), or
// the whole command a habitual request for help (/?, -h).
std::string linux_habit_hint(const std::string& command, char switch_character);

// Writes the hint for a command that failed, if there is one, on the
// program's standard error handle.
void show_hint(const std::string& command);

}  // namespace velta
