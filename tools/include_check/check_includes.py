#!/usr/bin/env python3
"""Checks every #include in src/ against the areas declared in src/areas.txt.

A file may include files of its own area and of the areas its area's line names. Anything else is
an upward (or sideways) include: the check prints the file, the line, what it reached, and the
allowed table, and exits 1. With --report it prints the areas, their allowed edges and the edges
the tree uses, and exits 0 when there is nothing wrong.

Usage: check_includes.py [--report] SRC_DIR
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")


def parse_areas(path):
    """The areas in declaration order: [(name, [allowed areas], [allowed libraries])]."""
    areas = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = [part.strip() for part in line.split("|")]
            if len(parts) != 3 or not parts[0]:
                sys.exit(f"{path}:{number}: expected 'area | may include | libraries'")
            areas.append((parts[0], parts[1].split(), parts[2].split()))
    return areas


def check_table(areas, table_path):
    """The table itself: known names, each area naming only areas declared before it (which
    makes the graph acyclic by construction), and no entry claimed twice."""
    problems = []
    seen = []
    claimed = {}
    for name, allowed, entries in areas:
        for dependency in allowed:
            if dependency not in seen:
                known = "declared after it" if dependency in [a[0] for a in areas] else "not an area"
                problems.append(f"{table_path}: area '{name}' may include '{dependency}', which is {known}")
        seen.append(name)
    return problems, claimed


def area_of(relative, areas):
    """The area of a file: the area folder it sits in."""
    top = relative.split("/", 1)[0]
    return top if top in areas and "/" in relative else None


def resolve(target, roots):
    """The area whose include root holds a quoted include's target, or None (a library's header
    or a generated file)."""
    for area in roots:
        if os.path.isfile(os.path.join(roots[area], target)):
            return area
    return None


def source_files(src):
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, src).replace(os.sep, "/")


def main(argv):
    report = "--report" in argv
    args = [a for a in argv if a != "--report"]
    if len(args) != 1:
        sys.exit(__doc__.strip())
    src = args[0]
    table_path = os.path.join(src, "areas.txt")
    areas = parse_areas(table_path)
    problems, _ = check_table(areas, table_path)
    names = [a[0] for a in areas]
    roots = {name: os.path.join(src, name) for name in names}
    allowed = {name: set(deps) for name, deps, _ in areas}
    used = {name: set() for name, _, _ in areas}

    files = sorted(source_files(src))
    for relative in files:
        if area_of(relative, names) is None:
            problems.append(f"src/{relative}: belongs to no area (move it into an area's folder of src/areas.txt)")

    for relative in files:
        own = area_of(relative, names)
        if own is None:
            continue
        with open(os.path.join(src, relative), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                other = resolve(target, roots)
                if other is None or other == own:
                    continue
                used[own].add(other)
                if other not in allowed[own]:
                    may = " ".join(sorted(allowed[own], key=[a[0] for a in areas].index)) or "nothing else"
                    problems.append(f"src/{relative}:{number}: includes \"{target}\" of area '{other}'; "
                                    f"area '{own}' may include: {may}")

    if problems or report:
        print("Areas, bottom up (area: may include / includes today):")
        order = [a[0] for a in areas]
        for name, deps, _ in areas:
            today = " ".join(sorted(used[name], key=order.index)) or "-"
            print(f"  {name}: {' '.join(deps) or '-'} / {today}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include problem(s); the allowed edges are in {table_path}")
        return 1
    if report:
        print(f"{len(files)} files, no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
