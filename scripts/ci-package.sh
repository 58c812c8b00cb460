#!/usr/bin/env bash
# CI: builds the Debian source and binary packages with dpkg-buildpackage
# (make package, on every core, which fails on any lintian error or warning),
# checks what they hold (tests/packaging/check_deb.sh, on those very files),
# installs the .deb for real with apt, finds and renders its manual pages in
# English and in French, starts the installed program on a virtual display
# with a window manager, closes its window as the title bar's close button
# would, and expects exit status 0. Then removes the package and checks that
# nothing of it is left on the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh ci-package
export LC_ALL=C.UTF-8   # wmctrl converts titles through the locale
title="Norvika Command série"
program=/usr/bin/norvika-command-serie
package=norvika-command-serie

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

make package
echo "== tests/packaging/check_deb.sh on build-package/"
bash tests/packaging/check_deb.sh . build-package
deb=build-package/${package}_$(dpkg-parsechangelog -S Version)_$(dpkg-architecture -q DEB_HOST_ARCH).deb
echo "== apt-get install --reinstall ./$deb"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall "./$deb"
dpkg-query -W "$package"

result=0
fail() {
    echo "FAIL: $*" >&2
    result=1
}

# The manual pages, as a user would ask for them: English by default, French
# with -L fr, each rendered.
check_manual_page() {
    local language=$1 where=$2 page lines
    if ! page=$(man -L "$language" -w "$package"); then
        fail "man -L $language -w $package finds no page"
        return
    fi
    echo "man -L $language -w $package: $page"
    [[ $page == $where ]] || fail "the $language page is $page, not under $where"
    lines=$(MANWIDTH=80 man -L "$language" -P cat "$package" | wc -l) || lines=0
    [ "$lines" -gt 20 ] || fail "man -L $language -P cat $package renders $lines lines"
}
if page=$(man -w "$package"); then
    echo "man -w $package: $page"
else
    fail "man -w $package finds no page"
fi
check_manual_page C "/usr/share/man/man1/*"
check_manual_page fr "/usr/share/man/fr/man1/*"

# Runs on the virtual display that xvfb-run provides.
# shellcheck disable=SC2317  # the helpers below are called through wait_for
session() {
    local title=$1 program=$2
    # Polls a condition every 0.1 s, for at most the given number of seconds.
    wait_for() {
        local limit=$1 what=$2
        shift 2
        local tries=$((limit * 10))
        until "$@"; do
            tries=$((tries - 1))
            if [ $tries -le 0 ]; then
                echo "FAIL: $what within ${limit} s" >&2
                return 1
            fi
            sleep 0.1
        done
    }
    has_window() {
        # wmctrl -l: id, desktop, host, then the title; the title must match exactly.
        wmctrl -l 2>/dev/null | awk -v t="$1" '{ $1 = $2 = $3 = ""; sub(/^ +/, ""); if ($0 == t) found = 1 } END { exit !found }'
    }
    wm_ready() { wmctrl -m >/dev/null 2>&1; }
    running() { kill -0 "$1" 2>/dev/null; }
    exited() { ! kill -0 "$1" 2>/dev/null; }

    openbox --sm-disable >/dev/null 2>&1 &
    local wm=$!
    wait_for 30 "the window manager starts" wm_ready

    "$program" &
    local app=$!
    if ! wait_for 60 "a window titled \"$title\" appears" has_window "$title"; then
        wmctrl -l >&2 || true
        running "$app" && kill "$app"
        kill "$wm"
        return 1
    fi
    echo "window: $(wmctrl -l | grep -F "$title")"
    local window_id
    window_id=$(wmctrl -l | grep -F "$title" | awk '{ print $1; exit }')
    if command -v xprop >/dev/null; then
        # The window icon is set: the window manager gets it as _NET_WM_ICON.
        if ! xprop -id "$window_id" _NET_WM_ICON | grep -q '^_NET_WM_ICON(CARDINAL) ='; then
            echo "FAIL: the window has no icon" >&2
            kill "$app" "$wm"
            return 1
        fi
        echo "window icon: set"
    fi

    wmctrl -c "$title"
    local status=0
    if ! wait_for 30 "the program exits after its window was closed" exited "$app"; then
        kill "$app"
        status=1
    fi
    local exit_status=0
    wait "$app" || exit_status=$?
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
    echo "exit status: $exit_status"
    [ $status -eq 0 ] && [ $exit_status -eq 0 ]
}

echo "== $program under Xvfb + openbox"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c "$(declare -f session); session \"\$@\"" session "$title" "$program" || fail "the installed program"

# What the package put on the disk, to be gone after the purge: its files,
# and its folders unless another package still owns them.
mapfile -t installed < <(dpkg-query -L "$package" | grep -v '^/\.$')
echo "== apt-get purge $package (${#installed[@]} paths installed)"
DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "$package" >/dev/null
status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
case $status in
"" | *not-installed) ;;
*) fail "dpkg still knows $package: $status" ;;
esac
left=0
for path in "${installed[@]}"; do
    if [ ! -e "$path" ] && [ ! -L "$path" ]; then
        continue
    fi
    # A shared folder such as /usr/share/man stays, owned by other packages.
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
        continue
    fi
    echo "left: $path" >&2
    left=$((left + 1))
done
[ $left -eq 0 ] || fail "$left paths of $package left after the purge"
if man -w "$package" >/dev/null 2>&1; then
    fail "man still finds $package after the purge"
fi
echo "after the purge: none of the ${#installed[@]} paths left, no manual page found"

if [ $result -ne 0 ]; then
    echo "ci-package: FAILED"
    exit 1
fi
echo "ci-package: OK"
