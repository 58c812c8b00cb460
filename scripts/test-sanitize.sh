#!/usr/bin/env bash
# The whole test suite built and run once under ThreadSanitizer (build-tsan)
# and once under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan).
# Any report fails the run. Suppressions (tests/sanitizers/) cover only
# reports whose stack lies wholly inside Qt or system libraries, which are not
# instrumented.
#
# Options, from the environment (or `make test-sanitize NAME=value`):
#   REPEAT=N    run each suite until it fails, at most N times (ctest --repeat until-fail:N)
#   NO_BUILD=1  use build-tsan and build-asan as they are; a missing one is still built
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
supp="$source_dir/tests/sanitizers"
jobs=${JOBS:-$(nproc)}
repeat=${REPEAT:-1}
no_build=${NO_BUILD:-0}
if ! [[ $repeat =~ ^[1-9][0-9]*$ ]]; then
    echo "REPEAT must be a positive whole number, not '$repeat'" >&2
    exit 2
fi
ctest_options=(--output-on-failure -j "$jobs")
if [ "$repeat" -gt 1 ]; then
    ctest_options+=(--repeat "until-fail:$repeat")
fi

# Both suites run even when the first fails; the script fails if either did.
failed=()
run_suite() {
    local dir=$1 sanitizer=$2
    echo "=== $sanitizer: $dir ==="
    if [ "$no_build" != 1 ] || [ ! -f "$dir/CTestTestfile.cmake" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= -DNORVIKA_SANITIZE="$sanitizer" >/dev/null \
            && cmake --build "$dir" -j "$jobs" \
            || { failed+=("$sanitizer"); return; }
    fi
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest "${ctest_options[@]}") || failed+=("$sanitizer")
}

# Qt locks with futexes of its own, which ThreadSanitizer cannot see, so the
# allocations and frees its pooled and watchdog threads make through the
# runtime's interceptors look like races; ignore_noninstrumented_modules
# drops what uninstrumented libraries do through interceptors, while every
# access of the program's own code is still checked.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$supp/tsan.supp" \
    run_suite build-tsan thread

ASAN_OPTIONS="halt_on_error=1 detect_stack_use_after_return=1 strict_init_order=1 check_initialization_order=1" \
LSAN_OPTIONS="suppressions=$supp/lsan.supp print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$supp/ubsan.supp" \
    run_suite build-asan address

if [ ${#failed[@]} -ne 0 ]; then
    echo "Sanitizer runs failed: ${failed[*]}"
    exit 1
fi
