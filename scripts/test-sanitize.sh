#!/usr/bin/env bash
# The whole test suite built and run once under ThreadSanitizer (build-tsan)
# and once under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan).
# Any report fails the run. Suppressions (tests/sanitizers/) cover only
# reports whose stack lies wholly inside Qt or system libraries, which are not
# instrumented.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
supp="$source_dir/tests/sanitizers"
jobs=${JOBS:-$(nproc)}

# Both suites run even when the first fails; the script fails if either did.
failed=()
run_suite() {
    local dir=$1 sanitizer=$2
    echo "=== $sanitizer: $dir ==="
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= -DNORVIKA_SANITIZE="$sanitizer" >/dev/null \
        && cmake --build "$dir" -j "$jobs" \
        && (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs") \
        || failed+=("$sanitizer")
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
