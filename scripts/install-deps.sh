#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and run.
# Idempotent: quiet and fast when everything is already there; `apt-get update`
# runs once, and only when something is missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ make pkg-config
    qt6-base-dev qt6-serialport-dev libicu-dev libgl-dev
    # the log's pages out of use are kept compressed
    libzstd-dev
    # window titles as the X server has them, in the tests
    libxcb1-dev
    # French texts of Qt's standard buttons and dialogs
    qt6-translations-l10n
    # the flasher the program drives, also used by the tests
    bossa-cli
    # headless runs, screenshots, tests
    xvfb xauth x11-utils python3 imagemagick openbox wmctrl fonts-dejavu-core fonts-noto-color-emoji
    # the window read through the desktop's accessibility bus, as a screen reader does
    at-spi2-core dbus-daemon python3-pyatspi
    # the log storage's fuzz target (libFuzzer is only recommended by clang's packages)
    clang-14 libclang-rt-14-dev
    # Windows compile check of the serial layer
    g++-mingw-w64-x86-64
    # packaging checks
    desktop-file-utils appstream dpkg-dev file
    # the Debian source and binary packages (make package): built, checked, their manual pages read
    debhelper lintian scdoc man-db groff-base
)

# shellcheck source=scripts/lib/install_missing.sh
source "$(dirname "$0")/lib/install_missing.sh"
install_missing "${packages[@]}"
