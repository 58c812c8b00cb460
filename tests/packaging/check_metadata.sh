#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metadata in the source tree.
set -euo pipefail
packaging_dir=$1

status=0
for tool in desktop-file-validate appstreamcli file; do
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

[ $status -eq 0 ] && echo "OK: desktop entry, AppStream metadata, icon"
exit $status
