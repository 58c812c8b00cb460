#!/usr/bin/env bash
# Installs the Debian 12 packages that the named targets need, and only those,
# so that `make test` on a fresh machine does not wait for compilers and tools
# that only the sanitizer, Windows and package targets use.
#
# Usage: scripts/install-deps.sh [TARGET...]   (default: test)
#   test        building, `make run`, the default suite (`make test`), `make bench`
#   sanitize    the same, and clang with libFuzzer (`make test-sanitize`)
#   windows     MinGW-w64, Wine and doctest (`make check-windows`)
#   package     the Debian packages built and checked (`make package`)
#   ci-package  the package installed, started and closed (`scripts/ci-package.sh`)
#   icons       ImageMagick, for packaging/icons/render-png.sh
#
# Idempotent: quiet and fast when everything is already there; `apt-get update`
# runs once, and only when something is missing.
set -euo pipefail

# Building the program, the tests and the benchmarks.
build=(
    cmake ninja-build g++ make pkg-config
    qt6-base-dev qt6-serialport-dev libicu-dev libgl-dev
    # the log's pages out of use are kept compressed
    libzstd-dev
    # the port list follows the system's hot-plug notices (udev's monitor)
    libudev-dev
    # the manual pages, rendered by every build (scdoc, then groff's preconv)
    scdoc groff-base
    # what the program needs when it runs: French texts of Qt's standard
    # buttons and dialogs, the flasher it drives, a font
    qt6-translations-l10n bossa-cli fonts-dejavu-core
)

# The default suite, beyond the build.
suite=(
    # window titles as the X server has them (tests/x11), on a virtual display
    libxcb1-dev xvfb xauth
    # the window read through the desktop's accessibility bus, as a screen reader
    # does (tests/a11y); without them that test is skipped, not failed
    python3 at-spi2-core dbus-daemon python3-pyatspi
    # the emoji of the log and the status line drawn in colour
    fonts-noto-color-emoji
    # the desktop entry, the AppStream component and the changelog's versions
    # (packaging_metadata)
    desktop-file-utils appstream dpkg-dev file
)

# The log storage's fuzz target (libFuzzer is only recommended by clang's packages).
sanitize=(clang-14 libclang-rt-14-dev)

# The Windows side of the serial layer, run under Wine against pseudo-terminals.
windows=(g++-mingw-w64-x86-64 wine64 wine doctest-dev python3)

# dpkg-buildpackage with the Build-Depends of debian/control, lintian, and the
# tools that check what the packages hold (tests/packaging/check_deb.sh).
package=(
    build-essential debhelper dpkg-dev lintian
    cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev libicu-dev libgl-dev libzstd-dev libudev-dev scdoc
    desktop-file-utils appstream file groff-base man-db binutils
)

# The installed package started on a virtual display under a window manager,
# its window found, its icon read and its window closed.
ci_package=(xvfb xauth openbox wmctrl x11-utils man-db)

icons=(imagemagick)

targets=("$@")
[ ${#targets[@]} -ne 0 ] || targets=(test)
packages=()
for target in "${targets[@]}"; do
    case $target in
    test) packages+=("${build[@]}" "${suite[@]}") ;;
    sanitize) packages+=("${build[@]}" "${suite[@]}" "${sanitize[@]}") ;;
    windows) packages+=("${windows[@]}") ;;
    package) packages+=("${package[@]}") ;;
    ci-package) packages+=("${package[@]}" "${ci_package[@]}") ;;
    icons) packages+=("${icons[@]}") ;;
    *)
        echo "install-deps.sh: unknown target '$target' (test, sanitize, windows, package, ci-package, icons)" >&2
        exit 2
        ;;
    esac
done

# shellcheck source=scripts/lib/install_missing.sh
source "$(dirname "$0")/lib/install_missing.sh"
# Each package once, in the order first named.
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
install_missing "${packages[@]}"
