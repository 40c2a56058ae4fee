# The settings of the programs built with AddressSanitizer and UndefinedBehaviorSanitizer, for
# scripts/test.sh and scripts/stress-shell.sh (sourced). A report ends the program. The web
# engine's allocator hands its work to the system allocator (Malloc=1) so that the sanitizer sees
# every block the shell and the engine pass between them.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:handle_sigill=1:handle_sigtrap=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export Malloc=1
