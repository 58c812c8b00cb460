#!/usr/bin/env bash
# Renders a manual page from its scdoc source into roff written in ASCII:
# preconv turns every other character into a groff escape, so that groff and
# man read the page alike whatever input encoding they assume.
# Usage: scd-to-man.sh SOURCE.scd OUTPUT (SCDOC and PRECONV may name the tools)
set -euo pipefail
source=$1
output=$2

# The date on the page is SOURCE_DATE_EPOCH's when set (package builds).
"${SCDOC:-scdoc}" <"$source" | "${PRECONV:-preconv}" -e utf-8 | sed '1{/^\.lf /d}' >"$output.new"

# man-db's whatis index takes the line under NAME as it is, escapes included.
name_line=$(awk '/^\.SH (NAME|NOM)$/ { name = 1; next } name && !/^\./ { print; exit }' "$output.new")
if [ -z "$name_line" ] || [[ $name_line == *'\['* ]]; then
    echo "scd-to-man: $source: the NAME line must be plain ASCII, not '$name_line'" >&2
    rm -f "$output.new"
    exit 1
fi
mv "$output.new" "$output"
