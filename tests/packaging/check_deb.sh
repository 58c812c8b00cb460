#!/usr/bin/env bash
# Checks what the source and binary packages that scripts/package.sh has just
# built into PACKAGE_DIR (dpkg-buildpackage there, then lintian) hold: the
# source is the clean tree, the .deb installs the program, its desktop
# integration and its manual pages, with the control fields a packager
# expects, and nothing in it depends on where or when it was built. Builds
# nothing: scripts/ci-package.sh runs it right after `make package`.
# Usage: check_deb.sh SOURCE_DIR PACKAGE_DIR   (PACKAGE_DIR: build-package for make package)
set -euo pipefail
source_dir=$1
work=$(realpath -m "$2")

for tool in dpkg-deb desktop-file-validate appstreamcli file groff lexgrog man objcopy; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (scripts/install-deps.sh package installs it)"
        exit 1
    fi
done

name=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Source)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
epoch=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Timestamp)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb="$work/${name}_${version}_${arch}.deb"
dsc="$work/${name}_${version}.dsc"
changes="$work/${name}_${version}_${arch}.changes"

status=0
fail() {
    echo "FAIL: $*"
    status=1
}
field() {
    dpkg-deb -f "$deb" "$1"
}

for artefact in "$deb" "$dsc" "$changes"; do
    [ -f "$artefact" ] || { echo "FAIL: $artefact was not made (make package builds it)"; exit 1; }
done

# The source package: native, its tarball named in the .dsc, the tree as
# committed (no build folder, debian/ included).
grep -qx 'Format: 3.0 (native)' "$dsc" || fail "the .dsc is not of format 3.0 (native)"
tarball=$(awk '/^Files:/ { files = 1; next } files && /^ / { print $3 } files && !/^ / { exit }' "$dsc")
if [ ! -f "$work/$tarball" ]; then
    fail "the source tarball '$tarball' named in the .dsc is missing"
else
    listing=$(tar -tf "$work/$tarball")
    for wanted in debian/control debian/rules debian/changelog debian/copyright debian/source/format LICENSE; do
        grep -qx "[^/]*/$wanted" <<<"$listing" || fail "the source tarball lacks $wanted"
    done
    if grep -E '^[^/]*/(build[^/]*|obj-[^/]*|\.git)/' <<<"$listing" | head -n 3 | grep .; then
        fail "the source tarball holds build folders or git's data"
    fi
fi
for artefact in "$(basename "$deb")" "$(basename "$dsc")" "$tarball"; do
    grep -q " $artefact\$" "$changes" || fail "the .changes does not list $artefact"
done

# Unpacked out of PACKAGE_DIR, which keeps only what the build made.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
mkdir "$root"
dpkg-deb -x "$deb" "$root"
echo "package: $(basename "$deb")"

# The program.
program="$root/usr/bin/norvika-command-serie"
if [ ! -x "$program" ] || ! file -b "$program" | grep -q '^ELF'; then
    fail "usr/bin/norvika-command-serie is not an executable program"
fi

# The desktop entry: valid, launching the packaged program, with a packaged icon.
shopt -s nullglob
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

# The manual pages, English and French: found under their names, clean for
# groff, a NAME line for whatis, rendered with the sections an operator needs.
check_manual_page() {
    local page=$1 name_section=$2
    shift 2
    if [ ! -f "$page" ]; then
        fail "no manual page ${page#"$root"/}"
        return
    fi
    local findings
    findings=$(zcat "$page" | groff -man -ww -z 2>&1) || fail "groff failed on ${page#"$root"/}"
    [ -z "$findings" ] || fail "groff -man -ww -z on ${page#"$root"/}: $findings"
    lexgrog "$page" | grep -q ': "norvika-command-serie - [^[\\]*"$' ||
        fail "no plain NAME line in ${page#"$root"/}: $(lexgrog "$page")"
    local text
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -P cat -l "$page" 2>&1)
    for wanted in "$name_section" "$@"; do
        grep -qF -- "$wanted" <<<"$text" || fail "${page#"$root"/} does not show '$wanted'"
    done
}
check_manual_page "$root/usr/share/man/man1/norvika-command-serie.1.gz" NAME \
    SYNOPSIS "EXIT STATUS" FILES "no option" dialout bossa-cli "which bossac" "Réponses série"
check_manual_page "$root/usr/share/man/fr/man1/norvika-command-serie.1.gz" NOM \
    SYNOPSIS "CODE DE RETOUR" FICHIERS "aucune option" dialout bossa-cli "which bossac" "Réponses série"

# Licence and history where Debian keeps them.
copyright="$root/usr/share/doc/$name/copyright"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" 2>/dev/null ||
    fail "usr/share/doc/$name/copyright is missing or not machine-readable"
[ -f "$root/usr/share/doc/$name/changelog.gz" ] || fail "usr/share/doc/$name/changelog.gz is missing"

# Control fields.
depends=$(field Depends)
# shlibdeps ran: the Qt libraries come from the binary itself.
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks the Qt libraries: $depends"
grep -q 'libqt6serialport6' <<<"$depends" || fail "Depends lacks the Qt serial port library: $depends"
grep -Eq '(^|, )qt6-translations-l10n($|,| )' <<<"$depends" || fail "Depends lacks qt6-translations-l10n: $depends"
grep -Eq '(^|, )bossa-cli($|,| )' <<<"$(field Recommends)" || fail "Recommends lacks bossa-cli"
[ "$(field Section)" = "electronics" ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

# Nothing of where or when it was built: no build path in the program or in
# its debug symbols (whose sections are compressed), every file dated from
# debian/changelog.
if grep -rqaF "$work" "$root"; then
    fail "$(basename "$deb") holds the build path $work"
fi
dbgsym="$work/${name}-dbgsym_${version}_${arch}.deb"
if [ -f "$dbgsym" ]; then
    mkdir "$scratch/dbgsym"
    dpkg-deb -x "$dbgsym" "$scratch/dbgsym"
    while IFS= read -r -d '' debug_file; do
        objcopy --decompress-debug-sections "$debug_file" "$scratch/plain.debug"
        if grep -qaF "$work" "$scratch/plain.debug"; then
            fail "the debug symbols ${debug_file#"$scratch/dbgsym"} hold the build path $work"
        fi
    done < <(find "$scratch/dbgsym" -type f -name '*.debug' -print0)
fi
late_or_early=$(dpkg-deb --fsys-tarfile "$deb" | tar -t --full-time -v | awk -v want="$(date -u -d "@$epoch" '+%F %T')" \
    '{ if ($4 " " $5 != want) print $6 " " $4 " " $5 }')
[ -z "$late_or_early" ] || fail "files not dated $(date -u -d "@$epoch" '+%F %T') (debian/changelog):
$late_or_early"

[ $status -eq 0 ] && echo "OK: source package, lintian, program, desktop entry, icon, metainfo, manual pages, control fields, no build path or time"
exit $status
