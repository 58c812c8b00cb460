#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a fresh root
# and checks what an installation would put on the system.
set -euo pipefail
cpack_config=$1

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli file; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (make deps installs it)"
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$cpack_config" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
    cat "$work/cpack.log"
    echo "FAIL: expected one .deb, found ${#debs[@]}"
    exit 1
fi
deb=${debs[0]}
root="$work/root"
mkdir "$root"
dpkg-deb -x "$deb" "$root"
echo "package: $(basename "$deb")"

status=0
fail() {
    echo "FAIL: $*"
    status=1
}
field() {
    dpkg-deb -f "$deb" "$1"
}

# The program.
program="$root/usr/bin/norvika-command-serie"
if [ ! -x "$program" ] || ! file -b "$program" | grep -q '^ELF'; then
    fail "usr/bin/norvika-command-serie is not an executable program"
fi

# The desktop entry: valid, launching the packaged program, with a packaged icon.
desktop_files=("$root"/usr/share/applications/*.desktop)
if [ ${#desktop_files[@]} -ne 1 ]; then
    fail "expected one desktop entry in usr/share/applications, found ${#desktop_files[@]}"
else
    desktop=${desktop_files[0]}
    findings=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate"
    [ -z "$findings" ] || fail "desktop-file-validate: $findings"
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not in usr/bin"
    grep -qx 'Terminal=false' "$desktop" || fail "the desktop entry does not say Terminal=false"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    svg="$root/usr/share/icons/hicolor/scalable/apps/$icon.svg"
    if [ ! -f "$svg" ] || ! file -b "$svg" | grep -q 'SVG'; then
        fail "icon $icon has no SVG in usr/share/icons/hicolor/scalable/apps"
    fi
fi

# AppStream: the component validates against the unpacked tree, which also
# checks that its launchable names the packaged desktop entry.
metainfo_files=("$root"/usr/share/metainfo/*.metainfo.xml)
if [ ${#metainfo_files[@]} -ne 1 ]; then
    fail "expected one file in usr/share/metainfo, found ${#metainfo_files[@]}"
else
    appstreamcli validate-tree --no-net --explain "$root" || fail "appstreamcli validate-tree"
    # The newest release listed must be the one packaged.
    release=$(grep -o '<release version="[^"]*"' "${metainfo_files[0]}" | head -n1 | cut -d'"' -f2)
    [ "$release" = "$(field Version)" ] ||
        fail "newest release in the metainfo is '$release', the package is $(field Version)"
fi

# Control fields.
depends=$(field Depends)
# shlibdeps ran: the Qt libraries come from the binary itself.
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks the Qt libraries: $depends"
grep -q 'libqt6serialport6' <<<"$depends" || fail "Depends lacks the Qt serial port library: $depends"
grep -Eq '(^|, )qt6-translations-l10n($|,| )' <<<"$depends" || fail "Depends lacks qt6-translations-l10n: $depends"
grep -Eq '(^|, )bossa-cli($|,| )' <<<"$(field Recommends)" || fail "Recommends lacks bossa-cli"
[ "$(field Section)" = "electronics" ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

[ $status -eq 0 ] && echo "OK: program, desktop entry, icon, metainfo and control fields"
exit $status
