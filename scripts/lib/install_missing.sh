# shellcheck shell=bash
# Sourced by the scripts that need Debian packages.
#
# install_missing PACKAGE...: installs those of the packages that are not
# installed yet, through sudo unless run as root. Quiet and fast when all are
# there; `apt-get update` runs once, and only when something is missing.
install_missing() {
    local p installed
    local missing=()
    # One dpkg-query for all: `make test` asks twice, each time for some thirty.
    # A package whose triggers another apt run has not processed yet is
    # installed all the same; counting it missing would start apt-get against
    # that run's lock.
    installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
        awk '$0 ~ / install ok (installed|triggers-pending|triggers-awaited)$/ { print $1 }') || true
    for p in "$@"; do
        if ! grep -qxF -- "$p" <<<"$installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "Installation des paquets manquants : ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
