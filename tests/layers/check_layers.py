#!/usr/bin/python3
"""Fails when a library includes a header of a library above it.

Usage: check_layers.py SOURCE_DIR LIBRARY...   (the libraries lowest first, as the root CMakeLists.txt
lists them). A library may include its own headers and those of the libraries before it. Every folder of
C++ code under text/, model/, platform/, player/ and app/ must be one of the libraries, so none escapes the order.
"""
import os
import re
import sys

ROOTS = ("text", "model", "platform", "player", "app")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = (".cpp", ".hpp", ".h", ".cc")


def owner(path, libraries):
    """The library a repository path belongs to (the longest folder that holds it), or None."""
    best = None
    for library in libraries:
        if path == library or path.startswith(library + "/"):
            if best is None or len(library) > len(best):
                best = library
    return best


def main():
    source_dir, libraries = sys.argv[1], [lib for lib in sys.argv[2:] if lib.split("/")[0] in ROOTS]
    rank = {library: i for i, library in enumerate(libraries)}
    faults = []
    for root in ROOTS:
        for folder, _dirs, files in os.walk(os.path.join(source_dir, root)):
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                path = os.path.relpath(os.path.join(folder, name), source_dir)
                library = owner(path, libraries)
                if library is None:
                    faults.append(f"{path}: its folder is in no library of the order")
                    continue
                with open(os.path.join(source_dir, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = owner(match.group(1), libraries)
                    if target is not None and rank[target] > rank[library]:
                        line = text.count("\n", 0, match.start()) + 1
                        faults.append(f"{path}:{line}: {library} includes {match.group(1)} of {target}, "
                                      "which sits above it")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} upward include(s) across {len(libraries)} libraries" if faults
          else f"every include points down across {len(libraries)} libraries")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
