/*
 * Builds the Linux host, puts a recording test host before it as the current host, then fills the
 * program's globals from it; a refused environment ends this early, with no test host and the
 * globals untouched.
 */
#include "fresh_program.h"

#include "base/host_settings.h"
#include "base/memory.h"
#include "engine/copy_state.h"
#include "host/linux_host.h"

namespace velta::testing {

FreshProgram::FreshProgram(ProgramStart start) {
  linux_ = create_linux_host(error_);
  if (linux_ == nullptr) return;
  TestHost& host = new_record();
  if (start.pass_everything_on) host.pass_everything_on();
  if (start.break_entry != nullptr) {
    host.resize_memory(keep_paragraphs);
    host.set_break_entry(start.break_entry);
    host.set_break(1);
  }
  // As the main loop takes them, without a request of its own in the record.
  switch_char = static_cast<char>(linux_->get_switch_char());
  path_sep = switch_char == '/' ? '\\' : '/';
  current_drive = sys_get_drive();
  copy_state = {};
}

FreshProgram::~FreshProgram() {
  // A later program may have set its own host by now, and that one must stay.
  if (current_host() == host_.get()) set_host(nullptr);
}

TestHost& FreshProgram::new_record() {
  host_ = std::make_unique<TestHost>(linux_.get());
  set_host(host_.get());
  return *host_;
}

}  // namespace velta::testing
