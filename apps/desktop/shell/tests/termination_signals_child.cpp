// A program whose termination signals are routed as the application's are, for the signals'
// test. It says "ready" once routed; with --main-loop it then runs the main loop until the
// close is asked for, and says "main loop returned" after it, as the application does once its
// last window has gone. Either way it then waits without a main loop until a signal ends it.

#include <glib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>

#include "../src/termination_signals.hpp"

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
  const bool main_loop = argc > 1 && std::string_view(argv[1]) == "--main-loop";
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  corvantis::shell::route_termination_signals([loop] {
    std::fputs("close asked for\n", stderr);
    g_main_loop_quit(loop);
  });
  std::fputs("ready\n", stderr);
  std::fflush(stderr);
  if (main_loop) {
    g_main_loop_run(loop);
    std::fputs("main loop returned\n", stderr);
    std::fflush(stderr);
  }
  for (;;) ::pause();
}
