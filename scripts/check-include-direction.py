#!/usr/bin/env python3
"""Fails when an include between the log's folders points up.

Each folder under app/ with a CMakeLists.txt is a layer: one library whose
target_link_libraries name the layers below it. A file of a layer may
include its own folder and the folders its library links, directly or
through them; nothing of the layers above, nor of the application on top
(app/*.h, serial_link/, flashing/). The links themselves must not go round
in a circle, or an upward include could be made legal by an upward link.

Usage: check-include-direction.py [ROOT]   (ROOT: the source tree, default
the one this script is in). Exit status 0 when every include points down.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ADD_LIBRARY = re.compile(r'add_library\(\s*(\w+)')
LINKS = re.compile(r'target_link_libraries\(\s*(\w+)([^)]*)\)', re.S)


def read_layers(root):
    """Folder (root-relative) -> (library, libraries it links)."""
    layers = {}
    app = os.path.join(root, 'app')
    for name in sorted(os.listdir(app)):
        cmake = os.path.join(app, name, 'CMakeLists.txt')
        if not os.path.isfile(cmake):
            continue
        with open(cmake, encoding='utf-8') as f:
            text = f.read()
        library = ADD_LIBRARY.search(text)
        if not library:
            continue
        links = set()
        for target, args in LINKS.findall(text):
            if target == library.group(1):
                links.update(word for word in args.split() if word.startswith('norvika_'))
        layers['app/' + name] = (library.group(1), links)
    return layers


def reachable(layers):
    """Folder -> the folders it may include: itself and all it links, transitively.
    Also returns the circles found among the links."""
    folder_of = {library: folder for folder, (library, _) in layers.items()}
    below = {folder: {folder_of[l] for l in links if l in folder_of} for folder, (_, links) in layers.items()}
    allowed, circles = {}, []

    def walk(folder, path):
        if folder in path:
            circles.append(path[path.index(folder):] + [folder])
            return set()
        if folder in allowed:
            return allowed[folder]
        found = {folder}
        for lower in sorted(below[folder]):
            found |= walk(lower, path + [folder])
        allowed[folder] = found
        return found

    for folder in sorted(layers):
        walk(folder, [])
    return allowed, circles


def folder_of_path(path, layers):
    for folder in layers:
        if path.startswith(folder + '/'):
            return folder
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    layers = read_layers(root)
    if not layers:
        print(f'no layer found under {root}/app', file=sys.stderr)
        return 2
    allowed, circles = reachable(layers)
    faults = [f'the links go round: {" -> ".join(circle)}' for circle in circles]
    checked = 0
    for folder in sorted(layers):
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root)
                checked += 1
                with open(path, encoding='utf-8') as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    included = match.group(1)
                    # Paths are from the root; a bare name is a neighbour.
                    beside = os.path.normpath(os.path.join(os.path.dirname(relative), included))
                    if not os.path.exists(os.path.join(root, included)) and os.path.exists(os.path.join(root, beside)):
                        included = beside
                    target = folder_of_path(included, layers)
                    if target in allowed[folder]:
                        continue
                    line = text.count('\n', 0, match.start()) + 1
                    may = ', '.join(sorted(allowed[folder]))
                    faults.append(f'{relative}:{line}: includes {included}, above its layer '
                                  f'({folder} may include {may})')
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f'{len(faults)} include(s) or link(s) point up', file=sys.stderr)
        return 1
    print(f'{checked} files in {len(layers)} layers: every include points down')
    return 0


if __name__ == '__main__':
    sys.exit(main())
