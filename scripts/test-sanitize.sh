#!/usr/bin/env bash
# The whole test suite built and run once under ThreadSanitizer (build-tsan)
# and once under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan),
# then the log storage's fuzz target (tests/fuzz) built with clang and run for
# about a minute (build-fuzz). Any report fails the run. Suppressions
# (tests/sanitizers/) cover only reports whose stack lies wholly inside Qt or
# system libraries, which are not instrumented.
#
# Options, from the environment (or `make test-sanitize NAME=value`):
#   REPEAT=N    run each suite until it fails, at most N times (ctest --repeat until-fail:N)
#   NO_BUILD=1  use build-tsan, build-asan and build-fuzz as they are; a missing one is still built
#   FUZZ_SECONDS=N  how long the fuzz target runs (60)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh sanitize
source_dir=$PWD
supp="$source_dir/tests/sanitizers"
jobs=${JOBS:-$(nproc)}
repeat=${REPEAT:-1}
no_build=${NO_BUILD:-0}
fuzz_seconds=${FUZZ_SECONDS:-60}
if ! [[ $repeat =~ ^[1-9][0-9]*$ ]]; then
    echo "REPEAT must be a positive whole number, not '$repeat'" >&2
    exit 2
fi
if ! [[ $fuzz_seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "FUZZ_SECONDS must be a positive whole number, not '$fuzz_seconds'" >&2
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

# The fuzzer starts from the stored inputs and what earlier runs in this
# folder found; the input of a failure is left in build-fuzz/failures/.
run_fuzz() {
    local dir=build-fuzz
    echo "=== fuzz: $dir, ${fuzz_seconds} s ==="
    if [ "$no_build" != 1 ] || [ ! -x "$dir/log_store_fuzz" ]; then
        cmake -S tests/fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE= >/dev/null \
            && cmake --build "$dir" -j "$jobs" \
            || { failed+=(fuzz); return; }
    fi
    mkdir -p "$dir/corpus" "$dir/failures"
    # Leaks are left to the suites above: the compressor's thread makes
    # libFuzzer's per-input count of allocations unreliable.
    local status=0
    ASAN_OPTIONS="halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
        "$dir/log_store_fuzz" -max_total_time="$fuzz_seconds" -max_len=1024 -timeout=60 -detect_leaks=0 \
        -print_final_stats=1 -artifact_prefix="$dir/failures/" "$dir/corpus" tests/fuzz/inputs \
        >"$dir/fuzz.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 80 "$dir/fuzz.log"
        failed+=(fuzz)
    else
        grep -E '^#[0-9]+[[:space:]]+DONE|^stat::' "$dir/fuzz.log"
    fi
}
run_fuzz

if [ ${#failed[@]} -ne 0 ]; then
    echo "Sanitizer runs failed: ${failed[*]}"
    exit 1
fi
