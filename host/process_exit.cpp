/*
 * Ends the process after its last writes; std::_Exit need not flush stdio, so both streams are
 * flushed first.
 */
#include "host/process_exit.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/commands/program_commands.hpp"
#include "core/platform/log.hpp"

namespace tessary::host {

void exit_now(int status) {
  commands::flush_program_state();
  platform::log::close();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tessary::host
