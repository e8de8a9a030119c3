#!/usr/bin/env python3
"""Checks that the project's folders include one way only.

    check_layering.py [ROOT]

The launcher's floors, from the top: launcher, cache, unpack, files, paths,
console, resources, format. A file of a floor may include headers of its own
floor and of the floors below it, never of one above. resources/ holds the
reader of the launcher's own payload section (build_settings), which every
floor above it may include. format/, the ground floor, holds the layouts and
rules that the launcher and vastel-pack share and includes nothing of the
project but itself. pack/, the host tool, stands beside the floors: it
includes its own headers and format/'s, nothing else of the project. An
include that leaves these folders (tests/, bench/, ...) is refused as well.

Reads every #include "..." line, and every #include <...> that names one of
these folders, of the .h, .c and .cpp files of these folders below ROOT
(default: the current directory). A bare file name is taken from the
including file's own folder.

Exit codes: 0 when every include points down or sideways, 1 when one points
up or out (each printed as FILE:LINE: why), 2 when ROOT holds nothing to
check, so that a wrong ROOT cannot pass.
"""

import os
import re
import sys

FLOORS = ["launcher", "cache", "unpack", "files", "paths", "console", "resources", "format"]  # from the top down
RANK = {name: len(FLOORS) - 1 - i for i, name in enumerate(FLOORS)}
HOST_TOOL = "pack"
HOST_TOOL_MAY_INCLUDE = {HOST_TOOL, "format"}
PROJECT = set(FLOORS) | {HOST_TOOL}

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def sources(root):
    """(folder, path relative to root) of every file the check reads."""
    for folder in FLOORS + [HOST_TOOL]:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for current, _, files in os.walk(base):
            for name in sorted(files):
                if name.endswith((".h", ".c", ".cpp")):
                    yield folder, os.path.relpath(os.path.join(current, name), root)


def included_folder(target, own_folder):
    """The top folder that an include names, or None for a system header."""
    parts = target.replace("\\", "/").split("/")
    if len(parts) == 1:
        return own_folder
    return parts[0]


def check(root):
    files = 0
    includes = 0
    faults = []
    for folder, path in sources(root):
        files += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, angled = match.groups()
                target = quoted or angled
                top = included_folder(target, folder)
                if angled is not None and top not in PROJECT:
                    continue  # a system or library header
                includes += 1
                if folder == HOST_TOOL:
                    if top not in HOST_TOOL_MAY_INCLUDE:
                        faults.append(f"{path}:{number}: includes {target}, but pack includes only its own and format's headers")
                elif top not in RANK:
                    faults.append(f"{path}:{number}: includes {target}, outside the launcher's floors")
                elif RANK[top] > RANK[folder]:
                    faults.append(f"{path}:{number}: includes {target}, from {top}, a floor above {folder}")
    return files, includes, faults


def main(argv):
    root = argv[1] if len(argv) > 1 else "."
    files, includes, faults = check(root)
    if files == 0 or includes == 0:
        print(f"check_layering: no includes of the project's folders below {root} to check", file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
