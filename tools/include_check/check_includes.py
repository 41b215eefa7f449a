#!/usr/bin/env python3
"""Checks src/ against the areas declared in src/areas.txt.

Each area is a folder of src/ made of whole module folders (a module is a folder directly below
its area's folder). The check reports:
- a source file outside every area's folder, and a module folder that stands in two areas;
- an include of another area that the including area's line does not name (the compiler finds
  none either: each area is its own include root);
- an include of a library (of the tree or of the system) that the area's line does not name;
- a cycle of includes between the modules of one area;
- a quoted include that a folder beside the including file shadows;
- a header whose namespace is neither its folder's nor its folder's and its stem's, and a nested
  namespace that takes the name of a module, unless src/namespaces.txt names it with a reason
  (one that names what keeps it so: "so the check passes" or a placeholder is none);
- a module folder without its row in src/README.md's module table, a row that names another area
  than the module's, and a row for a module the tree no longer has;
- in a module that declares floors (a floors.txt in its folder, naming each of its sub-folders and
  top-level files by stem on one floor, bottom up): an include of a higher floor from a lower one,
  two units of one floor that include each other, and a unit the table does not name. Test code
  (and what a unit of the table's "test code" line holds) is outside the floors.
It prints each problem with the file and line and exits 1. With --report it also prints the
areas, their allowed areas and libraries, what they include today, the namespace exceptions and
each module's floors.

Usage: check_includes.py [--report] SRC_DIR
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# A namespace block as written, an inline one's name included: `namespace a::inline b {` opens
# a::b, whose names its enclosing namespace also reaches.
NAMESPACE = re.compile(r"^namespace\s+((?:inline\s+)?[A-Za-z_]\w*(?:\s*::\s*(?:inline\s+)?[A-Za-z_]\w*)*)\s*\{")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")
# Files that are test code: they may include the test libraries as well as their area's.
TEST_FILE = re.compile(r"_(test|fuzz)(_support)?\.(cpp|hpp)$")

# Libraries by the first part of the paths of their headers ("boost/asio.hpp" is boost) or by a
# header's whole name. The names are those the third column of areas.txt uses.
LIBRARY_PREFIXES = {
    "base": "base", "platform": "platform", "kivra": "kivra", "kivra_layout": "kivra",
    "kivra_motion": "kivra", "kivra_kit": "kivra", "kivra_theme_rozodedu": "kivra", "infer": "infer", "procwatch": "procwatch",
    "marvex_capture": "marvex_capture", "capture_core": "capture_core", "curl": "curl", "boost": "boost", "openssl": "openssl",
    "sodium": "sodium", "FLAC++": "flac", "FLAC": "flac", "nlohmann": "nlohmann", "fmt": "fmt",
    "spdlog": "spdlog", "unicode": "icu", "cld2": "cld2",
}
LIBRARY_HEADERS = {
    "sodium.h": "sodium", "sndfile.h": "sndfile", "sndfile.hh": "sndfile", "fftw3.h": "fftw",
    "pcre2.h": "pcre2", "soxr.h": "soxr", "calendar_bridge.h": "calendar_bridge",
    "model_bridge.h": "model_bridge",
    # The HUD shader's SPIR-V, generated at build time for the shell's painter on Kivra's GPU layer.
    "hud_vert.h": "kivra", "hud_buffer_frag.h": "kivra", "hud_immediate_frag.h": "kivra",
}
# What only test code includes: the test frameworks, the tests' own support library and the
# graphs of the vision fixture models (tools/vision_models).
TEST_PREFIXES = ("gtest", "gmock", "support", "vision_models")
# The C library and POSIX, which every area may include.
SYSTEM_PREFIXES = ("sys", "arpa", "netinet", "linux", "net")
SYSTEM_HEADERS = {
    "assert.h", "dirent.h", "dlfcn.h", "errno.h", "fcntl.h", "fnmatch.h", "glob.h", "grp.h",
    "ifaddrs.h", "limits.h", "locale.h", "malloc.h", "netdb.h", "poll.h", "pthread.h", "pwd.h", "sched.h",
    "signal.h", "spawn.h", "stdio.h", "stdlib.h", "string.h", "syslog.h", "termios.h", "time.h",
    "unistd.h", "wchar.h",
}


def table_rows(path):
    """The rows of a table file (areas.txt, namespaces.txt, Kivra's layers.txt): (line number,
    [its "|"-separated columns, stripped]) for each line that holds more than a comment."""
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                yield number, [part.strip() for part in line.split("|")]


def parse_areas(path):
    """The areas in declaration order: [(name, [allowed areas], [allowed libraries])]."""
    areas = []
    for number, parts in table_rows(path):
        if len(parts) != 3 or not parts[0]:
            sys.exit(f"{path}:{number}: expected 'area | may include | libraries'")
        areas.append((parts[0], parts[1].split(), parts[2].split()))
    return areas


# Reasons that say nothing of what keeps a header where it is: the check itself, or a placeholder.
NON_REASON = re.compile(r"\b(so (that )?the (include )?check passes|to (please|pass|satisfy) the (include )?check)\b"
                        r"|^(todo|tbd|n/?a|none|fixme|later|-+|\?+)\.?$", re.IGNORECASE)


def parse_exceptions(path):
    """src/namespaces.txt: {header path or namespace: reason}."""
    exceptions = {}
    problems = []
    if not os.path.isfile(path):
        return exceptions, problems
    for number, parts in table_rows(path):
        if len(parts) != 2 or not parts[0] or not parts[1]:
            problems.append(f"{path}:{number}: expected 'header or namespace | reason'")
            continue
        if NON_REASON.search(parts[1]):
            problems.append(f"{path}:{number}: '{parts[1]}' is no reason for '{parts[0]}': name what keeps it so "
                            f"(who names the namespace, and the include its namespace's folder may not make)")
        exceptions[parts[0]] = parts[1]
    return exceptions, problems


def check_table(areas, table_path):
    """The table itself: known names, each area naming only areas declared before it (which
    makes the graph acyclic by construction), and no folder that is also a module's name."""
    problems = []
    seen = []
    known_libraries = set(LIBRARY_PREFIXES.values()) | set(LIBRARY_HEADERS.values())
    for name, allowed, libraries in areas:
        for dependency in allowed:
            if dependency not in seen:
                known = "declared after it" if dependency in [a[0] for a in areas] else "not an area"
                problems.append(f"{table_path}: area '{name}' may include '{dependency}', which is {known}")
        for library in libraries:
            if library not in known_libraries:
                problems.append(f"{table_path}: area '{name}' names the library '{library}', which the check "
                                f"does not know (add its headers to {os.path.basename(__file__)})")
        seen.append(name)
    return problems


def source_files(src):
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, src).replace(os.sep, "/")


def library_of(target):
    """The library a library include names: a name of areas.txt's third column, "test", "system",
    "standard" (the C++ library), or None when the check does not know it."""
    first = target.split("/", 1)[0]
    if "/" not in target:
        if target in LIBRARY_HEADERS:
            return LIBRARY_HEADERS[target]
        if target in SYSTEM_HEADERS:
            return "system"
        if "." not in target:
            return "standard"
        return None
    if first in LIBRARY_PREFIXES:
        return LIBRARY_PREFIXES[first]
    if first in TEST_PREFIXES:
        return "test"
    if first in SYSTEM_PREFIXES:
        return "system"
    return None


def strongly_connected(graph):
    """Tarjan's components of more than one node (or a node with an edge to itself)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    components = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for other in sorted(graph.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                components.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return components


def cycle_in(component, graph):
    """One cycle through the component's first module, as a list of modules."""
    members = set(component)
    start = component[0]
    parents = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for other in sorted(graph.get(node, ())):
            if other == start:
                path = [node]
                while parents[path[-1]] is not None:
                    path.append(parents[path[-1]])
                return list(reversed(path)) + [start]
            if other in members and other not in parents:
                parents[other] = node
                queue.append(other)
    return component + [start]


FORWARD_DECLARATION = re.compile(r"^(class|struct|union|enum( class| struct)?)\s+[A-Za-z_][A-Za-z0-9_]*(\s*:\s*[A-Za-z0-9_:]+)?\s*;$")


def namespaces_of(text):
    """The namespaces a file opens at its top level, as written ("tavrin::meeting::query", an inline
    part by its name), less those that only declare another module's types ahead
    (`namespace tavrin::paste { class X; }`)."""
    found = []
    depth = 0
    current = None
    declares = False
    for line in text.splitlines():
        stripped = line.strip()
        code = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'|//.*$', "", stripped).strip()
        if depth == 0:
            match = NAMESPACE.match(code)
            if match:
                current = re.sub(r"\s*::\s*", "::", re.sub(r"\binline\s+", "", match.group(1)))
                declares = False
                rest = code[match.end():].strip()
                if rest.startswith("}"):
                    current = None  # an empty or one-line block
                depth = max(0, depth + code.count("{") - code.count("}"))
                continue
        elif depth == 1 and current is not None and code and not code.startswith("}"):
            if not FORWARD_DECLARATION.match(code):
                declares = True
        # Braces of the file's own text: enough for headers, which keep a namespace's braces on
        # lines of their own or with the declaration that opens them.
        depth = max(0, depth + code.count("{") - code.count("}"))
        if depth == 0 and current is not None:
            if declares:
                found.append(current)
            current = None
    if current is not None and declares:
        found.append(current)
    return found


def check_namespaces(src, files, modules, exceptions, problems, used_exceptions):
    """Headers whose namespace is outside their folder, and nested namespaces named as modules."""
    module_names = {module for _, module in modules}
    for relative in files:
        if not relative.endswith((".hpp", ".h")):
            continue
        parts = relative.split("/")
        folder = parts[1:-1]
        stem = os.path.splitext(parts[-1])[0]
        expected = "::".join(["tavrin"] + folder)
        with open(os.path.join(src, relative), encoding="utf-8", errors="replace") as source:
            opened = namespaces_of(source.read())
        for namespace in opened:
            if not namespace.startswith("tavrin"):
                continue  # a library's namespace extended (std, fmt, nlohmann), or a helper's
            own = (expected, f"{expected}::{stem}")
            if namespace in own or namespace.startswith(f"{expected}::{stem}::"):
                pass
            elif TEST_FILE.search(relative) and namespace == f"{expected}::testing":
                pass  # a test header's helpers, in its module's `testing` namespace
            elif relative in exceptions:
                used_exceptions.add(relative)
            else:
                problems.append(f"src/{relative}: namespace {namespace} is neither its folder's ({expected}) "
                                f"nor its folder's and stem's; move the header to that namespace's folder "
                                f"or name it with a reason in src/namespaces.txt")
            names = namespace.split("::")
            for depth in range(2, len(names)):
                if names[depth] in module_names:
                    nested = "::".join(names[: depth + 1])
                    if nested in exceptions:
                        used_exceptions.add(nested)
                    else:
                        problems.append(f"src/{relative}: the nested namespace {nested} takes the name of the "
                                        f"module '{names[depth]}'; rename it or name it with a reason in "
                                        f"src/namespaces.txt")


# The floors table's line for units that hold only what tests share.
TEST_CODE_FLOOR = "test code"


def parse_floors(path):
    """A module's floors.txt: ([(floor, [units])] bottom up, {unit: floor index}, problems)."""
    floors = []
    floor_of = {}
    problems = []
    for number, parts in table_rows(path):
        if len(parts) != 2 or not parts[0] or not parts[1]:
            problems.append(f"{path}:{number}: expected 'floor | folders and top-level files'")
            continue
        index = None if parts[0] == TEST_CODE_FLOOR else len(floors)
        if index is not None:
            floors.append((parts[0], parts[1].split()))
        for unit in parts[1].split():
            if unit in floor_of:
                problems.append(f"{path}:{number}: '{unit}' stands on two floors")
            floor_of[unit] = index
    return floors, floor_of, problems


def unit_of(relative):
    """The floor unit of a file below its module's folder: its sub-folder, or a top-level file's stem
    (window_state.hpp and window_state.cpp are the unit window_state)."""
    parts = relative.split("/")
    if len(parts) > 1:
        return parts[0]
    stem = os.path.splitext(parts[0])[0]
    return stem


def check_floors(src, area_files, edges):
    """Each module with a floors.txt: every unit on the table, every include between its units
    downward or along its floor, and no two units of one floor that include each other. edges:
    {(area, module): {(from unit, to unit): [(where, target)]}}, test code left out."""
    problems = []
    report = []
    modules = sorted({tuple(relative.split("/")[:2]) for relative in area_files})
    for area, module in modules:
        path = os.path.join(src, area, module, "floors.txt")
        if not os.path.isfile(path):
            continue
        shown = f"src/{area}/{module}/floors.txt"
        floors, floor_of, table_problems = parse_floors(path)
        problems += [problem.replace(path, shown) for problem in table_problems]
        prefix = f"{area}/{module}/"
        units = {unit_of(relative[len(prefix):]) for relative in area_files
                 if relative.startswith(prefix) and not TEST_FILE.search(relative)}
        for unit in sorted(units - set(floor_of)):
            problems.append(f"src/{prefix}{unit}: is on no floor of {shown} (add it to the floor it belongs to)")
        for unit in sorted(set(floor_of) - units):
            problems.append(f"{shown}: '{unit}' names no folder or top-level file of src/{prefix}")
        def name(index):
            return f"floor {index + 1} ({floors[index][0]})"
        module_edges = edges.get((area, module), {})
        for (here, there), includes in sorted(module_edges.items()):
            low, high = floor_of.get(here), floor_of.get(there)
            if low is None or high is None:
                continue  # off the table (reported above) or test code
            if high > low:
                for where, target in includes:
                    problems.append(f"{where}: includes \"{target}\" upward: '{here}' is on {name(low)}, "
                                    f"'{there}' on {name(high)} ({shown})")
            elif high == low and here < there and (there, here) in module_edges:
                where, target = includes[0]
                back, back_target = module_edges[(there, here)][0]
                problems.append(f"{where}: '{here}' and '{there}' of {name(low)} include each other "
                                f"(\"{target}\"; {back} includes \"{back_target}\"): one of them moves "
                                f"to another floor or the shared part down ({shown})")
        report.append(f"  {area}/{module}: " + "; ".join(f"{floor}: {' '.join(names)}" for floor, names in floors))
    return problems, report


# src/README.md's module table: its header row, then one row a module, "| `module` | area | … |".
README_HEADER = re.compile(r"^\|\s*module\s*\|\s*area\s*\|")
README_ROW = re.compile(r"^\|\s*`([^`|]+)`\s*\|([^|]*)\|")


def check_readme(src, modules):
    """src/README.md is the map a newcomer finds a module by: one row per module folder, naming
    the module's area, and no row for a module that is gone."""
    path = os.path.join(src, "README.md")
    shown = "src/README.md"
    if not os.path.isfile(path):
        return [f"{shown}: missing; it maps every module of src/ to its area"]
    with open(path, encoding="utf-8") as readme:
        lines = list(enumerate(readme, 1))
    header = next((index for index, (_, line) in enumerate(lines) if README_HEADER.match(line)), None)
    if header is None:
        return [f"{shown}: has no module table (a header row '| module | area | what it holds |')"]
    problems = []
    rows = {}
    for number, line in lines[header + 1:]:
        if not line.startswith("|"):
            break  # the table ends at its first line that is no row
        match = README_ROW.match(line)
        if not match:
            continue  # the separator row
        module, area = match.group(1).strip(), match.group(2).strip()
        if module in rows:
            problems.append(f"{shown}:{number}: a second row for the module '{module}' "
                            f"(the first is on line {rows[module][0]})")
            continue
        rows[module] = (number, area)
    homes = {}
    for area, module in modules:
        homes.setdefault(module, []).append(area)  # a module in two areas is reported on its own
    for module, areas in sorted(homes.items()):
        if module not in rows:
            problems.append(f"src/{areas[0]}/{module}/: the module '{module}' has no row in {shown}'s module "
                            f"table (add '| `{module}` | {areas[0]} | what it holds |')")
        elif rows[module][1] not in areas:
            problems.append(f"{shown}:{rows[module][0]}: the module '{module}' is in the area '{areas[0]}', "
                            f"not '{rows[module][1]}'")
    for module, (number, _) in sorted(rows.items()):
        if module not in homes:
            problems.append(f"{shown}:{number}: a row for the module '{module}', which src/ has no folder for")
    return problems


def main(argv):
    report = "--report" in argv
    args = [a for a in argv if a != "--report"]
    if len(args) != 1:
        sys.exit(__doc__.strip())
    src = args[0]
    table_path = os.path.join(src, "areas.txt")
    exceptions_path = os.path.join(src, "namespaces.txt")
    areas = parse_areas(table_path)
    problems = check_table(areas, table_path)
    exceptions, exception_problems = parse_exceptions(exceptions_path)
    problems += exception_problems
    names = [a[0] for a in areas]
    order = names.index
    roots = {name: os.path.join(src, name) for name in names}
    allowed = {name: set(deps) for name, deps, _ in areas}
    libraries = {name: set(libs) for name, _, libs in areas}
    used = {name: set() for name in names}
    used_libraries = {name: set() for name in names}

    files = sorted(source_files(src))
    area_files = []
    for relative in files:
        parts = relative.split("/")
        if parts == [names[-1], "main.cpp"]:
            continue  # the executable's main, in the top area's own folder
        if parts[0] not in roots or len(parts) < 3:
            problems.append(f"src/{relative}: belongs to no module of an area (move it into a module folder "
                            f"of an area of src/areas.txt)")
            continue
        area_files.append(relative)

    # Whole folders: a module's folder stands in one area only.
    modules = sorted({(relative.split("/")[0], relative.split("/")[1]) for relative in area_files})
    homes = {}
    for area, module in modules:
        homes.setdefault(module, []).append(area)
    for module, its_areas in sorted(homes.items()):
        if len(its_areas) > 1:
            problems.append(f"module '{module}' stands in the areas {', '.join(sorted(its_areas, key=order))}: "
                            f"an area is made of whole folders")
        if module in roots:
            problems.append(f"module '{module}' has the name of an area")

    graph = {}  # (area, module) -> {(area, module): (file, line)}
    floor_edges = {}  # (area, module) -> {(from unit, to unit): [(file:line, target)]}, test code left out
    for relative in area_files:
        own, own_module = relative.split("/")[:2]
        test_code = bool(TEST_FILE.search(relative))
        with open(os.path.join(src, relative), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(2)
                where = f"src/{relative}:{number}"
                other = None
                # A quoted include is first looked for beside the file, as the compiler does.
                beside = os.path.join(src, os.path.dirname(relative), target)
                if match.group(1) == '"' and os.path.isfile(beside):
                    other = own
                    target_path = os.path.normpath(os.path.join(os.path.dirname(relative), target)).replace(os.sep, "/")
                    target_module = target_path.split("/")[1]
                    # Includes are written from an area's root; one that a folder beside the file
                    # also holds would silently reach that folder's file instead.
                    rooted = [area for area in names if os.path.isfile(os.path.join(roots[area], target))]
                    if rooted and not any(os.path.samefile(beside, os.path.join(roots[area], target)) for area in rooted):
                        problems.append(f"{where}: \"{target}\" is found beside the file, in "
                                        f"src/{os.path.relpath(beside, src)}, before "
                                        f"src/{rooted[0]}/{target}: rename the folder that shadows it")
                else:
                    for area in [own] + sorted(names, key=order):
                        if os.path.isfile(os.path.join(roots[area], target)):
                            other = area
                            target_path = f"{area}/{target}"
                            target_module = target.split("/")[0]
                            break
                if other is not None:
                    if other == own:
                        if target_module == own_module and not test_code and not TEST_FILE.search(target_path):
                            inside = len(own) + len(own_module) + 2
                            here, there = unit_of(relative[inside:]), unit_of(target_path[inside:])
                            if here != there:
                                floor_edges.setdefault((own, own_module), {}).setdefault((here, there), []).append((where, target))
                        if target_module != own_module:
                            graph.setdefault((own, own_module), {}).setdefault((own, target_module), (where, target))
                        continue
                    used[own].add(other)
                    if other not in allowed[own]:
                        may = " ".join(sorted(allowed[own], key=order)) or "no other area"
                        problems.append(f"{where}: includes \"{target}\" of area '{other}'; "
                                        f"area '{own}' may include: {may}")
                    continue
                library = library_of(target)
                if library in ("standard", "system"):
                    continue
                if library == "test":
                    if not test_code:
                        problems.append(f"{where}: includes the test library header \"{target}\" outside test code")
                    continue
                if library is None:
                    problems.append(f"{where}: includes \"{target}\", which is in no area and in no library "
                                    f"the check knows (add its library to {os.path.basename(__file__)})")
                    continue
                used_libraries[own].add(library)
                if library not in libraries[own]:
                    may = " ".join(sorted(libraries[own])) or "none"
                    problems.append(f"{where}: includes \"{target}\" of the library '{library}'; "
                                    f"area '{own}' may include the libraries: {may}")

    # No cycle between the modules of one area.
    cycles = strongly_connected({node: set(edges) for node, edges in graph.items()})
    for component in cycles:
        path = cycle_in(component, graph)
        steps = []
        for here, there in zip(path, path[1:]):
            where, target = graph[here][there]
            steps.append(f"{here[1]} -> {there[1]} ({where} includes \"{target}\")")
        problems.append(f"a cycle of modules in area '{path[0][0]}': " + "; ".join(steps))

    problems += check_readme(src, modules)
    floor_problems, floor_report = check_floors(src, area_files, floor_edges)
    problems += floor_problems

    used_exceptions = set()
    check_namespaces(src, area_files, modules, exceptions, problems, used_exceptions)
    for stale in sorted(set(exceptions) - used_exceptions):
        problems.append(f"{exceptions_path}: '{stale}' is an exception no header needs any more")

    if problems or report:
        print("Areas, bottom up (area: may include / includes today; libraries allowed / included today):")
        for name, deps, libs in areas:
            today = " ".join(sorted(used[name], key=order)) or "-"
            print(f"  {name}: {' '.join(deps) or '-'} / {today}; "
                  f"{' '.join(libs) or '-'} / {' '.join(sorted(used_libraries[name])) or '-'}")
        print(f"Modules: {len(modules)} in {len(names)} areas, "
              f"{'no cycle' if not cycles else str(len(cycles)) + ' cycle(s)'} inside an area")
        if exceptions:
            print("Namespace exceptions (src/namespaces.txt):")
            for key, reason in sorted(exceptions.items()):
                print(f"  {key}: {reason}")
        if floor_report:
            print("Floors, bottom up:")
            for line in floor_report:
                print(line)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s); the areas are in {table_path}")
        return 1
    if report:
        print(f"{len(files)} files, no problem")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
