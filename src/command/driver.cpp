#include "command/driver.h"

#include <cstdint>
#include <cstring>

#include "base/break_unwind.h"
#include "base/host_settings.h"
#include "base/memory.h"
#include "base/name_rules.h"
#include "command/copy_loop.h"
#include "command/lexer.h"
#include "command/names.h"
#include "engine/checks.h"
#include "engine/copy_state.h"
#include "engine/transfer.h"
#include "host/host.h"
#include "output/console.h"

namespace velta {
namespace {

constexpr const char ALL_SWITCHES[] = "vszcab";
constexpr const char GLOBAL_SWITCHES[] = "vszc";
constexpr const char NAME_SWITCHES[] = "ab";

// The switch check must not blank anything out of the command itself, so it
// runs on a copy. A command holds at most 127 characters; the copy never
// takes more than the scratch area holds.
std::int16_t check_switches(const char* text) {
  std::size_t length = std::strlen(text);
  if (length > SCRATCH_AREA_SIZE - 1) length = SCRATCH_AREA_SIZE - 1;
  std::memcpy(scratch_area, text, length);
  scratch_area[length] = '\0';
  std::uint16_t ignored = 0;
  return parse_switches(0, &ignored, ALL_SWITCHES, scratch_area);
}

// Copies a name into its buffer: 0, or -1 when it does not fit (nothing is
// copied then).
std::int16_t copy_name(char* buffer, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length + 1 > NAME_BUFFER_SIZE) return -1;
  std::memcpy(buffer, name, length + 1);
  return 0;
}

// Switches before the first name set the mode for every source. Returns
// where the names begin.
char* take_leading_modes(char* list) {
  CopyState& s = copy_state;
  list = skip_blanks(list);
  while (*list != '\0' && *list == switch_char) {
    if (list[1] == 'a') {
      s.ascii_mode = 1;
    } else if (list[1] == 'b') {
      s.ascii_mode = 0;
      s.binary_given = 1;
    }
    // A switch character that ends the text has no letter to skip.
    list = skip_blanks(list[1] == '\0' ? list + 1 : list + 2);
  }
  return list;
}

// The form of the command, from the number of names and the delimiter after
// the first: where the destination is, and whether the sources are joined.
void choose_form(CopyPlan& plan, std::uint8_t name_count, char first_delim) {
  CopyState& s = copy_state;
  if (name_count == 1 && first_delim != '+') {
    // Into the current directory: a file keeps its last component, a place
    // gives the empty name, the current directory.
    if (names_file(s.dst_text) == 1) {
      s.dst_text = filename_part(s.dst_text);
    } else {
      s.dst_text += std::strlen(s.dst_text);
    }
  } else if (name_count == 1 && first_delim == '+') {
    // Onto itself: no joining.
    first_delim = ' ';
  } else if (name_count == 2 && first_delim == '+') {
    // Append: both names are sources, the first one's file is the destination.
    s.dst_text = filename_part(s.src_text);
    plan.sources_end = plan.next_text + std::strlen(plan.next_text);
  } else if (name_count == 2 && (has_wildcard(s.src_text) != 0 || names_file(s.src_text) == 0) &&
             names_file(s.dst_text) == 1 && has_wildcard(s.dst_text) == 0) {
    // Several files into one: joined. A directory or a drive as the source
    // stands for all its files as a pattern does; copied one after another,
    // each would empty the destination that the one before had filled.
    s.combining = 1;
  }
  plan.touch_form = (name_count >= 3 && first_delim == '+' && *plan.next_text == ',') ? 1 : 0;
  if (first_delim == '+') s.combining = 1;
  if (s.combining == 1 && s.binary_given == 0) s.ascii_mode = 1;
  if (is_device_name(s.dst_text) != 0 && s.binary_given == 0) s.ascii_mode = 1;
}

// Checks the command and splits it into the plan: false when it is refused
// (reported).
bool analyse(char* text, CopyPlan& plan) {
  CopyState& s = copy_state;
  if (check_switches(text) == -1) return false;
  parse_switches(1, &s.switches, GLOBAL_SWITCHES, text);
  if ((s.switches & SWITCH_S) != 0) plan.find_attr = ATTR_HIDDEN | ATTR_SYSTEM;
  char* list = take_leading_modes(text);

  std::uint8_t name_count = 0;
  s.dst_text = find_destination(list, &name_count);
  plan.sources_end = s.dst_text;
  if (name_count > 1) parse_switches(1, &s.dst_switches, NAME_SWITCHES, s.dst_text);
  remove_blanks(s.dst_text);

  s.src_text = skip_blanks(list);
  char first_delim = '\0';
  plan.next_text = next_name(s.src_text, &first_delim);
  if (first_delim == '=') {
    report_syntax_error();
    return false;
  }
  if (name_count > 2 && first_delim != '+') {
    print_formatted("Fejl i parameter-antal\r\n");
    return false;
  }

  take_mode_switches(s.src_text);
  remove_blanks(s.src_text);
  if (is_device_name(s.src_text) != 0 && s.binary_given == 0) s.ascii_mode = 1;
  const std::size_t dst_length = std::strlen(s.dst_text);
  if (dst_length != 0 && s.dst_text[dst_length - 1] == ',') s.dst_text[dst_length - 1] = '\0';
  choose_form(plan, name_count, first_delim);
  return true;
}

// Takes the first source and the destination into the plan's buffers and
// copies. A name that does not fit its buffer cannot name anything the host
// has: it is reported as a path that is not there, and the command ends as
// it does when a source is not found.
void copy_names(CopyPlan& plan) {
  CopyState& s = copy_state;
  const bool names_fit = copy_name(plan.src_name, s.src_text) == 0 &&
                         copy_name(plan.dst_name, s.dst_text) == 0 && normalize(plan.src_name) == 0;
  s.keep_stamp = s.combining == 0 ? 1 : 0;
  plan.show_names = (s.combining == 1 || has_wildcard(plan.src_name) != 0) ? 1 : 0;
  try {
    if (names_fit) {
      copy_sources(plan);
    } else {
      report_error_line(-ERR_PATH_NOT_FOUND);
    }
  } catch (const BreakUnwind&) {
    // The program ends, but no half-written destination is left looking
    // like a copy: it goes as after a failed write, and a file being
    // appended to gets back what it held. break_resume has switched break
    // checking off, so a second break cannot cut that short.
    abandon_transfer(plan.dst_name);
    throw;
  }
}

void print_count() {
  const std::uint32_t count = copy_state.files_copied;
  if (count <= INT16_MAX) {
    print_formatted("%8d", count);
  } else {
    // A count past 16 bits is shown whole, never as a negative number.
    print_formatted("%8ld", count & 0xFFFFu, count >> 16);
  }
  print_formatted(" Fil(er) kopieret\r\n");
}

}  // namespace

void copy_command(char* text) {
  CopyState& s = copy_state;
  CopyPlan plan{};
  s.ascii_mode = 0;
  s.binary_given = 0;
  s.combining = 0;
  s.files_copied = 0;
  s.dst_failed = 0;
  s.dst_switches = 0;
  plan.find_attr = 0;

  text = skip_blanks(text);
  str_lower(text);
  if (!analyse(text, plan)) return;

  grow_data_segment(&s.buf, &s.buf_size);
  s.buf_size = static_cast<std::uint16_t>(s.buf_size & ~0x1FFu);
  if (s.buf_size == 0) {
    report_error(-ERR_NOT_ENOUGH_MEMORY);
    return;
  }
  const bool verify = (s.switches & SWITCH_V) != 0;
  const std::uint16_t saved_verify = sys_get_verify();
  if (verify) sys_set_verify(1);

  copy_names(plan);
  print_count();
  shrink_data_segment();
  if (verify) sys_set_verify(saved_verify);
}

}  // namespace velta
