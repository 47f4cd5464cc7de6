#pragma once
#include "host/headless_options.hpp"

// Headless mode: no window and no tray; the same page and the same bridge, served over HTTP on
// 127.0.0.1 only, for the end-to-end tests, for scripts and for machines without a desktop.
namespace tessary::host {

// The headless part of the command line (parse_command_line); throws as it does.
HeadlessOptions parse_headless_options(int argc, char** argv);

// Runs headless mode until SIGINT or SIGTERM; returns the process's exit status (0 then, 2 for
// bad options, 1 when it cannot serve). Called by main after the environment is written and the
// log is open.
int run_headless(int argc, char** argv);

}  // namespace tessary::host
