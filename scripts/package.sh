#!/usr/bin/env bash
# Builds the Debian package of the program in build-package/ and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-package
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNORVIKA_BUILD_TESTS=OFF -DNORVIKA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs"
# One package in the folder afterwards, whatever the version of the last run.
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)

packages=("$build_dir"/*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "package: expected one .deb in $build_dir, found: ${packages[*]}" >&2
    exit 1
fi
realpath "${packages[0]}"
