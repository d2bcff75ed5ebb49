/*
 * Turns the copied-file and report counts into one sticky failure flag, which changes the exit
 * code only under the Strict rule.
 */
#include "frame/outcome.h"

#include "engine/copy_state.h"
#include "frame/main_loop.h"
#include "output/console.h"

namespace velta {

namespace {

StatusRule status_rule = StatusRule::Own;
bool any_failed = false;

}  // namespace

void set_status_rule(StatusRule rule) { status_rule = rule; }

bool command_failed(std::uint32_t reports_before) {
  // One new report fails the command even when files were copied.
  return copy_state.files_copied == 0 || reports_shown() != reports_before;
}

void clear_outcome() { any_failed = false; }

void note_command(bool failed) { any_failed = any_failed || failed; }

int session_exit_code() {
  return status_rule == StatusRule::Strict && any_failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace velta
