#!/usr/bin/python3
"""Fails when a library includes a header of a library above it, or names its namespace after another folder.

Usage: check_layers.py SOURCE_DIR LIBRARY...   (the libraries lowest first, as the root CMakeLists.txt
lists them). A library may include its own headers and those of the libraries before it, and so may its tests
(`tests/<library>`). Every folder of C++ code under text/, model/, platform/, player/ and app/ must be one of the
libraries, so none escapes the order.

Namespaces follow folders: the code of the library in `<root>/<lib>` (and of its tests, in `tests/<root>/<lib>`)
is in `quinlet::<root>` or `quinlet::<root>::<lib>`, or in a namespace nested in one of them that is not another
library's; `text/` and `model/` are `quinlet::text` and `quinlet::model`. A block that only declares another
library's types (`struct CommandCall;`) stands in that library's namespace; a function declared there is refused,
as its definition would be.
"""
import os
import re
import sys

ROOTS = ("text", "model", "platform", "player", "app")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
NAMESPACE = re.compile(r'^\s*namespace (quinlet[\w:]*) \{', re.M)
SOURCE = (".cpp", ".hpp", ".h", ".cc")
TYPE_DECLARATION = re.compile(r"(template\s*<[^;{}]*>\s*)?(class|struct|union|enum(\s+class)?)\s+\w+(\s*:\s*[\w:]+)?")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def only_type_declarations(body):
    """Whether a block without braces holds forward declarations of types and nothing else."""
    statements = [s.strip() for s in COMMENT.sub("", body).split(";")]
    return all(TYPE_DECLARATION.fullmatch(s) for s in statements if s)


def owner(path, libraries):
    """The library a repository path belongs to (the longest folder that holds it), or None."""
    best = None
    for library in libraries:
        if path == library or path.startswith(library + "/"):
            if best is None or len(library) > len(best):
                best = library
    return best


def namespace_fault(namespace, library, libraries):
    """Why `namespace` is not one the library may use, or None."""
    root, _, lib = library.partition("/")
    parts = namespace.split("::")
    if len(parts) < 2 or parts[1] != root:
        return f"quinlet::{root}" + (f" or quinlet::{root}::{lib}" if lib else "")
    if lib and len(parts) > 2 and parts[2] != lib and f"{root}/{parts[2]}" in libraries:
        return f"quinlet::{root} or quinlet::{root}::{lib}, not another library's"
    return None


def namespace_faults(source_dir, libraries):
    """Each opened namespace of a library's code or its tests that its folder does not give."""
    faults = []
    for library in libraries:
        if library == "app":
            continue
        for top in (library, os.path.join("tests", library)):
            for folder, _dirs, files in os.walk(os.path.join(source_dir, top)):
                for name in sorted(files):
                    if not name.endswith(SOURCE + (".in",)):
                        continue
                    path = os.path.relpath(os.path.join(folder, name), source_dir)
                    # A nested library's files belong to it, not to this one.
                    if owner(path if top == library else path[len("tests/"):], libraries) != library:
                        continue
                    with open(os.path.join(source_dir, path), encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    for match in NAMESPACE.finditer(text):
                        wanted = namespace_fault(match.group(1), library, libraries)
                        # A block that only declares another library's types names them where they are.
                        body = text[match.end():text.find("}", match.end())]
                        if wanted and "{" not in body and only_type_declarations(body):
                            continue
                        if wanted:
                            line = text.count("\n", 0, match.start(1)) + 1
                            faults.append(f"{path}:{line}: namespace {match.group(1)} in {library}, "
                                          f"whose namespace is {wanted}")
    return faults


def main():
    source_dir, libraries = sys.argv[1], [lib for lib in sys.argv[2:] if lib.split("/")[0] in ROOTS]
    rank = {library: i for i, library in enumerate(libraries)}
    faults = []
    for top in ROOTS + tuple(os.path.join("tests", root) for root in ROOTS):
        for folder, _dirs, files in os.walk(os.path.join(source_dir, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                path = os.path.relpath(os.path.join(folder, name), source_dir)
                tested = path.startswith("tests/")
                # A library's tests keep to its place in the order.
                library = owner(path[len("tests/"):] if tested else path, libraries)
                if library is None:
                    if not tested:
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
    misnamed = namespace_faults(source_dir, libraries)
    for fault in faults + misnamed:
        print(fault)
    print(f"{len(faults)} upward include(s) across {len(libraries)} libraries" if faults
          else f"every include points down across {len(libraries)} libraries")
    print(f"{len(misnamed)} namespace(s) not of their folder" if misnamed
          else f"every namespace follows its folder across {len(libraries)} libraries")
    return 1 if faults or misnamed else 0


if __name__ == "__main__":
    sys.exit(main())
