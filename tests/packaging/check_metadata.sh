#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metadata in the source tree,
# and that CMake's project version, the Debian changelog and the AppStream
# releases tell one story.
# Usage: check_metadata.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
packaging_dir=$source_dir/packaging

status=0
for tool in desktop-file-validate appstreamcli file dpkg-parsechangelog; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (make deps installs it)"
        exit 1
    fi
done

shopt -s nullglob
desktop_files=("$packaging_dir"/*.desktop)
metainfo_files=("$packaging_dir"/*.metainfo.xml)
if [ ${#desktop_files[@]} -ne 1 ] || [ ${#metainfo_files[@]} -ne 1 ]; then
    echo "FAIL: expected one .desktop and one .metainfo.xml in $packaging_dir"
    exit 1
fi

# desktop-file-validate prints hints even when it passes; any output is a finding.
findings=$(desktop-file-validate "${desktop_files[0]}" 2>&1) || status=1
if [ -n "$findings" ]; then
    echo "FAIL: desktop-file-validate ${desktop_files[0]}:"
    echo "$findings"
    status=1
fi

if ! appstreamcli validate --no-net --explain "${metainfo_files[0]}"; then
    echo "FAIL: appstreamcli validate ${metainfo_files[0]}"
    status=1
fi

icon=$(sed -n 's/^Icon=//p' "${desktop_files[0]}")
svg="$packaging_dir/icons/$icon.svg"
if [ ! -f "$svg" ] || ! file -b "$svg" | grep -q 'SVG'; then
    echo "FAIL: the desktop entry's icon $icon has no SVG at $svg"
    status=1
fi

# Every changelog entry is an AppStream release of the same day, newest first,
# and the newest is the version CMake builds.
changelog_releases=$(
    dpkg-parsechangelog -l "$source_dir/debian/changelog" --all --format rfc822 |
        while IFS=': ' read -r field value; do
            case $field in
            Version) version=$value ;;
            Timestamp) echo "$version $(date -u -d "@$value" +%F)" ;;
            esac
        done
)
metainfo_releases=$(grep -o '<release [^>]*>' "${metainfo_files[0]}" |
    sed -n 's/.*version="\([^"]*\)".*date="\([^"]*\)".*/\1 \2/p')
if [ "$changelog_releases" != "$metainfo_releases" ]; then
    echo "FAIL: the releases in debian/changelog and in ${metainfo_files[0]} differ:"
    diff <(echo "$changelog_releases") <(echo "$metainfo_releases") || true
    status=1
fi
cmake_version=$(sed -n 's/^project([A-Za-z]* VERSION \([^ )]*\).*/\1/p' "$source_dir/CMakeLists.txt")
newest=$(head -n1 <<<"$changelog_releases" | cut -d' ' -f1)
if [ -z "$cmake_version" ] || [ "$cmake_version" != "$newest" ]; then
    echo "FAIL: CMake's project version is '$cmake_version', the newest changelog entry $newest"
    status=1
fi

[ $status -eq 0 ] && echo "OK: desktop entry, AppStream metadata, icon, version $newest everywhere"
exit $status
