# Sourced by scripts/sanitize.sh and scripts/fuzz.sh.
#
# run_sanitized CMD...: runs CMD (a Python of .venv-sanitize) with the sanitizer runtimes loaded
# first. The interpreter is not built with the sanitizer: its runtime must be loaded before
# anything else, and the C++ runtime with it (the sanitizer finds C++'s exception machinery only
# in the libraries loaded when it starts). Python's own allocations are not tracked, so leak
# reports would be noise. Any finding aborts the process.
run_sanitized() {
  local runtime
  runtime="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
  LD_PRELOAD="$runtime" \
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    TIDEPOOL_SANITIZED=1 PATH="$PWD/.venv-sanitize/bin:$PATH" \
    "$@"
}
