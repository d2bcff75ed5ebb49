// From the host's entry to run_commands: the break entry, the memory block, the
// variables and the command tail.
#include "frame/startup.h"

#include "base/host_settings.h"
#include "base/memory.h"
#include "engine/copy_state.h"
#include "frame/main_loop.h"
#include "frame/outcome.h"

namespace velta {

namespace {

char tail_buffer[TAIL_BUFFER_SIZE];
static_assert(TAIL_BUFFER_SIZE > TAIL_MAX);

// Entered by the host from inside the request during which a break arrived;
// it never returns there.
void break_entry() { break_resume(0x100); }

}  // namespace

void startup(Host& host, const char* tail) {
  set_host(&host);
  sys_set_break_entry(&break_entry);
  // The block as the program keeps it; this only gives memory back.
  sys_resize_memory(keep_paragraphs);

  copy_state = {};
  clear_outcome();
  switch_char = '/';
  path_sep = '\\';
  current_drive = 0;

  std::size_t length = 0;
  if (tail != nullptr) {
    while (length < TAIL_MAX && tail[length] != '\0' && tail[length] != '\r') {
      tail_buffer[length] = tail[length];
      ++length;
    }
  }
  tail_buffer[length] = '\0';

  run_commands(tail_buffer);
}

}  // namespace velta
