// The copy command: one command text from analysis to its count line.
#pragma once

namespace velta {

void copy_command(char* text);

}  // namespace velta
