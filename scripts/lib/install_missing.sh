# shellcheck shell=bash
# Sourced by the scripts that need Debian packages.
#
# install_missing PACKAGE...: installs those of the packages that are not
# installed yet, through sudo unless run as root. Quiet and fast when all are
# there; `apt-get update` runs once, and only when something is missing.
install_missing() {
    local p
    local missing=()
    for p in "$@"; do
        # A package whose triggers another apt run has not processed yet is
        # installed all the same; counting it missing would start apt-get
        # against that run's lock.
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q -E "install ok (installed|triggers-pending|triggers-awaited)"; then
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
