#!/usr/bin/python3
"""Checks that every include under <root>/src keeps the layer order.

The layers, bottom up, are the first folders under src/: a file of
src/<layer>/ (at any depth of feature folders) may include its own layer and
any layer below it, never one above.  Qt's headers (<Q...>, <qt...>) may be
included only under src/desktop/.  Every offending line is printed as
"<file>:<line>: <the line> (<why>)" and the check then fails (exit 1).

usage: check_include_layers.py ROOT
"""

import os
import re
import sys

LAYERS = ["common", "platform", "reconstruction", "state", "carddata", "analysis",
          "dashboard", "packages", "deckworks", "desktop", "app"]
RANK = {layer: rank for rank, layer in enumerate(LAYERS)}
QT_LAYER = "desktop"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".inc", ".ipp")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# <QWidget>, <QtCore/QString>, <qtestcase.h>; not <queue>.
QT_HEADER = re.compile(r"^(Q|qt)")


def layer_of(relative_to_src):
    """The layer of a path under src/, or None outside every layer."""
    first = relative_to_src.split("/", 1)[0]
    return first if first in RANK and "/" in relative_to_src else None


def included_layer(source_dir, src, name, quoted):
    """The layer an include names, or None for a header outside the project."""
    if quoted:
        # A quoted name is looked up beside the including file first.
        beside = os.path.normpath(os.path.join(source_dir, name))
        if os.path.isfile(beside):
            relative = os.path.relpath(beside, src).replace(os.sep, "/")
            if not relative.startswith("../"):
                return layer_of(relative)
    return layer_of(name) if name.split("/", 1)[0] in RANK else None


def offences(root):
    src = os.path.join(root, "src")
    if not os.path.isdir(src):
        raise SystemExit(f"{root}: no src folder to check")
    for folder, subfolders, files in os.walk(src):
        subfolders.sort()
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, file_name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            shown = os.path.relpath(path, root).replace(os.sep, "/")
            layer = layer_of(relative)
            if layer is None:
                yield f"{shown}:1: (not inside any of the layers {', '.join(LAYERS)})"
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, start=1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted, name = match.group(1) == '"', match.group(2).strip()
                    text = line.strip()
                    if QT_HEADER.match(name) and layer != QT_LAYER:
                        yield f"{shown}:{number}: {text} (Qt is included only under src/{QT_LAYER}/)"
                        continue
                    target = included_layer(folder, src, name, quoted)
                    if target is not None and RANK[target] > RANK[layer]:
                        yield f"{shown}:{number}: {text} ({layer} may not include the higher layer {target})"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = list(offences(argv[1]))
    for offence in found:
        print(offence)
    if found:
        print(f"{len(found)} include(s) break the layer order.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
