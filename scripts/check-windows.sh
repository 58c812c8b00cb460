#!/usr/bin/env bash
# The Windows side of the serial layer, compiled and run:
#  1. compiles the Win32 serial layer and the helpers that use only the
#     standard library with MinGW-w64, warnings as errors;
#  2. builds the Windows test program (tests/windows) and runs it under Wine,
#     against pseudo-terminals mapped as COM ports of a Wine prefix kept in the
#     build folder (tests/windows/pty_driver.py plays the board).
# Installs Wine and the test framework itself, so that only this target pulls
# them (some 770 MB on disk), not every build. Fails on any failed check and
# leaves no Wine process running. Arguments go to the test program (doctest's,
# e.g. --test-case='*vanish*').
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh windows

compiler=x86_64-w64-mingw32-g++-posix  # the posix thread model has std::thread and std::mutex
flags=(-std=c++20 -Wall -Wextra -Werror -I.)

build_dir=$(realpath -m "${BUILD_DIR:-build}/windows")
mkdir -p "$build_dir/obj"

# 1. The layer and the standard-library helpers, each on its own.
sources=(serial_link/serial_connection_win32.cpp serial_link/reader_thread.cpp serial_link/utf8_decoder.cpp
         serial_link/reader_loop.cpp serial_link/same_board.cpp serial_link/bootloader_touch_win32.cpp
         serial_link/port_holders_win32.cpp serial_link/bootloader_port.cpp)
for source in "${sources[@]}"; do
    "$compiler" "${flags[@]}" -O1 -c "$source" -o "$build_dir/obj/$(basename "$source" .cpp).o"
done
echo "check-windows: ${#sources[@]} files compiled with $compiler -Werror: ${sources[*]} (${SECONDS} s)"

# 2. The test program: static, so Wine needs none of MinGW's DLLs. doctest's
# own folder only: -I/usr/include would mix glibc's headers into the build.
test_sources=(tests/windows/test_serial_win32.cpp tests/windows/pty_board.cpp tests/windows/test_same_board.cpp)
for source in "${test_sources[@]}"; do
    "$compiler" "${flags[@]}" -O1 -I/usr/include/doctest -c "$source" \
        -o "$build_dir/obj/$(basename "$source" .cpp).o"
done
objects=()
for source in serial_link/serial_connection_win32.cpp serial_link/utf8_decoder.cpp serial_link/reader_loop.cpp \
    serial_link/same_board.cpp "${test_sources[@]}"; do
    objects+=("$build_dir/obj/$(basename "$source" .cpp).o")
done
"$compiler" -static -o "$build_dir/test_serial_win32.exe" "${objects[@]}" -lws2_32
echo "check-windows: test program built (${SECONDS} s)"

# 3. Wine: no display, no debug channels, never fetch Mono or Gecko.
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
log="$build_dir/wine.log"
: >"$log"
# Wine's helper processes inherit the output of the run that starts them and
# the server stays: both go to the log, and the server is ended however this
# script ends, or whoever reads this script's output waits forever.
stop_wine() { wineserver -k >>"$log" 2>&1 || true; wineserver -w >>"$log" 2>&1 || true; }
trap stop_wine EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "check-windows: new Wine prefix in $WINEPREFIX"
    wine wineboot -i >>"$log" 2>&1
    wineserver -w
fi
wineserver -p >>"$log" 2>&1
wine "$build_dir/test_serial_win32.exe" --list-test-cases >>"$log" 2>&1  # warm-up: starts Wine's services

echo "check-windows: running the Windows serial tests under Wine ($(wine --version), ${SECONDS} s)"
status=0
python3 tests/windows/pty_driver.py "$build_dir/test_serial_win32.exe" --no-version "$@" || status=$?
if [[ $status -ne 0 ]]; then
    echo "check-windows: FAILED (the Windows serial tests under Wine, status $status; Wine's log: $log)" >&2
    exit "$status"
fi
echo "check-windows: OK (${SECONDS} s)"
