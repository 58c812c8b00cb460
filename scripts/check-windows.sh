#!/usr/bin/env bash
# Compiles the Win32 serial layer and the helpers that use only the standard
# library with the MinGW-w64 cross compiler, warnings as errors. Nothing is
# linked or run: this guards the Windows build against code that only
# compiles on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix  # the posix thread model has std::thread and std::mutex
if ! command -v "$compiler" >/dev/null; then
    echo "check-windows: $compiler not found (Debian package g++-mingw-w64-x86-64)" >&2
    exit 1
fi

sources=(serial_link/serial_connection_win32.cpp serial_link/reader_thread.cpp serial_link/reader_loop.cpp)
[[ -f serial_link/utf8_decoder.cpp ]] && sources+=(serial_link/utf8_decoder.cpp)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for source in "${sources[@]}"; do
    "$compiler" -std=c++20 -Wall -Wextra -Werror -I. -c "$source" -o "$out/$(basename "$source" .cpp).o"
done
echo "check-windows: OK (${#sources[@]} files compiled with $compiler: ${sources[*]})"
