// The per-source copy loop: carries out one analysed command.
#pragma once

#include <cstdint>

#include "command/names.h"

namespace velta {

struct CopyPlan {
  char src_name[NAME_BUFFER_SIZE];
  char dst_name[NAME_BUFFER_SIZE];
  char* next_text;
  char* sources_end;
  std::uint16_t find_attr;
  std::uint16_t show_names;
  std::uint16_t touch_form;
};

void copy_sources(CopyPlan& plan);

// The /A and /B after a source name: A first, so that with both B wins. They
// hold for that source and the ones after it.
void take_mode_switches(char* name);

}  // namespace velta
