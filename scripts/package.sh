#!/usr/bin/env bash
# Builds the Debian source and binary packages with dpkg-buildpackage, the way
# a distribution's packager would, then checks them with lintian.
#
# Usage: scripts/package.sh [OUTPUT_DIR]   (default: build-package)
#
# The sources are exported first (git archive of HEAD, or of the working tree
# as `git add -A` would commit it when it has changes) and built in
# OUTPUT_DIR/<source>-<version>/: built in the checkout itself, the native
# source tarball would take in every build folder. OUTPUT_DIR receives the
# .dsc, the source tarball, the .deb (and its -dbgsym .deb), the .buildinfo,
# the .changes and the build log. Fails on any lintian error or warning.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh package
top=$PWD
out=$(realpath -m "${1:-build-package}")
jobs=${JOBS:-$(nproc)}

source_name=$(dpkg-parsechangelog -S Source)
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
tree="$out/$source_name-$version"
log="$out/dpkg-buildpackage.log"

# What an earlier run left, whatever its version.
mkdir -p "$out"
rm -rf "${out:?}/$source_name"-[0-9]*/
rm -f "$out/${source_name}"_* "$out/${source_name}"-dbgsym_* "$log"

mkdir "$tree"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    source_id=HEAD
    if [ -n "$(git -C "$top" status --porcelain)" ]; then
        # The tree `git add -A` would commit, through an index of our own so
        # that the checkout's index is left alone.
        index_dir=$(mktemp -d)
        trap 'rm -rf "$index_dir"' EXIT
        export GIT_INDEX_FILE=$index_dir/index
        git -C "$top" read-tree HEAD
        git -C "$top" add -A
        source_id=$(git -C "$top" write-tree)
        unset GIT_INDEX_FILE
        echo "package: uncommitted changes and untracked files are built in (ignored files are not)"
    fi
    git -C "$top" archive --format=tar "$source_id" | tar -x -C "$tree"
else
    # An unpacked source tarball: everything but the build folders.
    tar -c -C "$top" --exclude=./.git --exclude='./build*' --exclude='./obj-*' . | tar -x -C "$tree"
fi

echo "package: dpkg-buildpackage -us -uc in $tree (log: $log)"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -j"$jobs") >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "package: dpkg-buildpackage failed; the tree is left in $tree" >&2
    exit 1
fi
rm -rf "$tree"

changes="$out/${source_name}_${version}_${arch}.changes"
echo "package: lintian (errors and warnings fail; info and pedantic tags are shown)"
lintian --info --display-info --pedantic --fail-on error,warning "$changes"

for artefact in "$out/${source_name}_${version}.dsc" "$out/${source_name}_${version}".tar.* \
    "$out/${source_name}_${version}_${arch}.deb" "$changes"; do
    if [ ! -f "$artefact" ]; then
        echo "package: $artefact is missing" >&2
        exit 1
    fi
    echo "$artefact"
done
