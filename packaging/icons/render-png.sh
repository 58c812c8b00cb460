#!/usr/bin/env bash
# Renders the PNG sizes of the icon from its SVG after the SVG has changed.
# The PNGs are kept in the tree so that the build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
id=com.norvika.CommandSerie
for size in 48 256; do
    # The SVG is drawn on 128 units; ImageMagick maps 96 dpi to one pixel per unit.
    convert -background none -density $((96 * size / 128)) "$id.svg" -depth 8 "PNG32:$id-$size.png"
done
