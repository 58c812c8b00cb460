#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench) and runs them all on Qt's
# offscreen platform. Figures are `name value unit` lines; they also go to
# build-bench/bench-results.txt. See bench/README.md for what a good run looks like.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
build=build-bench
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNORVIKA_BUILD_BENCH=ON -DNORVIKA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target norvika-bench-log norvika-bench-serial norvika-bench-find \
    norvika-bench-programming norvika-bench-reconnect norvika-bench-ports norvika-bench-window \
    norvika-bench-plot norvika-bench-plot-window

export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
log="$build/bench/norvika-bench-log"
serial="$build/bench/norvika-bench-serial"
find="$build/bench/norvika-bench-find"
programming="$build/bench/norvika-bench-programming"
reconnect="$build/bench/norvika-bench-reconnect"
ports="$build/bench/norvika-bench-ports"
# The window keeps its settings between runs: the benchmarks' own, never the user's.
export XDG_CONFIG_HOME="$PWD/$build/xdg-config"
rm -rf "$XDG_CONFIG_HOME"
window="$build/bench/norvika-bench-window"
plot="$build/bench/norvika-bench-plot"
plot_window="$build/bench/norvika-bench-plot-window"
results="$build/bench-results.txt"

# The window prints its port list on standard output; only figures are kept.
{
    # Stalls and latencies are wall-clock figures: note how busy the machine was.
    echo "machine_cpus $(nproc) count"
    echo "machine_load_at_start $(cut -d' ' -f1 /proc/loadavg) runnable"
    "$log" append 100
    "$log" long-line 10
    "$log" stress
    "$log" memory 100
    "$log" long-haul board 4
    "$log" long-haul nobreak 1
    "$log" long-haul random 1
    "$log" large 4
    "$log" save 4
    "$log" record 0.4
    "$find" log 4
    "$serial" latency 200
    "$serial" throughput 4
    "$serial" startup 10
    "$serial" startup-kept 10
    "$serial" idle-cpu 10
    # The real window on an X server of its own (Xvfb), 20 MiB of lines through
    # a pseudo-terminal. NORVIKA_STREAM_OTHER: the same bench built from another
    # tree, run in turn with this one (figures named `_other`).
    "$window" stream 20 "${NORVIKA_STREAM_RUNS:-1}" ${NORVIKA_STREAM_OTHER:+"$NORVIKA_STREAM_OTHER"}
    "$programming" run 248
    "$programming" one-click 248
    "$programming" taken 10
    "$programming" cycles 50
    "$reconnect" back 20
    "$reconnect" cycles 200
    "$ports" plug 20
    "$ports" idle 10
    "$plot" points 1e8
    "$plot" drain 0.4
    "$plot" long-haul 4
    "$plot_window" 1e8
    echo "machine_load_at_end $(cut -d' ' -f1 /proc/loadavg) runnable"
} 2> >(grep -v -e 'XDG_RUNTIME_DIR' -e 'propagateSizeHints' >&2) \
    | grep --line-buffered -E '^[a-z0-9_]+ [-0-9.]+ [^ ]+$' | tee "$results"
