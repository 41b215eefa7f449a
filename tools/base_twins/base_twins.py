#!/usr/bin/env python3
"""Finds hand-written copies of what libs/base (and the one place of each kind) already offers.

Each row below is one helper the tree has once: a pattern that finds a copy written by hand, the
files where the helper itself lives (and may do it), and the part of the tree it looks at. A hit
anywhere else fails the check, unless exceptions.txt beside this script lists the file for that
row with the reason it keeps its own code:

    row | path | reason

An exception that no hit needs any more fails too, as does one without a reason or with a row
this script does not know.

With --report it also prints each row with its hits and exceptions, and exits 0 when nothing is
wrong.

Usage: base_twins.py [--report] [--exceptions FILE] ROOT   (ROOT is the repository's top folder)
"""
import os
import re
import sys
from dataclasses import dataclass

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")
TEST_SUFFIXES = ("_test.cpp", "_test.hpp", "_fuzz.cpp")
# The product's code: the app, the libraries and the helper.
PRODUCT = ("src", "libs", "helper")


def is_test(path):
    return path.endswith(TEST_SUFFIXES)


def product(path):
    return path.split("/", 1)[0] in PRODUCT and not is_test(path)


def product_or_support(path):
    return product(path) or (path.startswith("tests/support/") and not is_test(path))


def kivra_tests(path):
    return path.startswith("libs/kivra") and is_test(path)


def test_code(path):
    return is_test(path) or path.split("/", 1)[0] in ("tests", "bench")


@dataclass
class Row:
    name: str
    use: str  # what to call instead
    pattern: str
    allowed: tuple  # path prefixes where the helper itself lives
    scope: object = product


ROWS = [
    # The last wave's floors.
    Row("thread", "base::spawn (base/thread.hpp)", r"std::thread[ ({]", ("libs/base/",)),
    Row("json", "base::json", r"nlohmann::(?:ordered_)?json::parse|\.dump\(", ("libs/base/",)),
    Row("wav", "base::wav (libsndfile)", r"\bRIFF\b|\"WAVE\"", ("libs/base/",)),
    Row("line reader", "base::file::LineReader", r"(?:::|std::)getline\(", ("libs/base/",)),
    Row("descriptor", "base::Fd", r"(?<![\w.>])::close\(|(?<![\w.>:])close\((?:\w+(?:->|\.))*(?:\w*fd\w*|ConnectionNumber)\b",
        ("libs/base/base/fd.cpp",)),
    # Base's helpers that the last wave's code wrote again.
    Row("panicked flag", "base::try_spawn_watched", r"(?:panicked|->store\(true)[^\n]*\n\s*throw;",
        ("libs/base/base/thread.hpp",)),
    Row("child start", "base::process::start_connected", r"\bposix_spawnp?\(|\bfork\(\)|\bsetpgid\(|\bexecv[pe]*\(|\bexecl[pe]?\(",
        ("libs/base/base/process.cpp",), product_or_support),
    Row("temp and rename", "tavrin::durable (base::durable below the app)",
        r"(?:\b(?:std|fs|filesystem)::|(?<![\w.>:])::)rename\(|\brenameat2?\(", ("libs/base/base/durable.cpp",)),
    Row("ascii case", "base::unicode::ascii_lower / ascii_upper / equals_ignoring_ascii_case",
        r"\b(?:std::)?(?:tolower|toupper)\(|- 'A' \+ 'a'|- 'a' \+ 'A'|\('a' - 'A'\)|\? c \+ 32 : c|\| 0x20\) ==",
        ("libs/base/base/unicode_",)),
    Row("ascii trim", "base::unicode::trim_ascii / trim_ascii_start / trim_ascii_end",
        r"find_(?:first|last)_not_of\(\"[ \\]|\bisspace\(|\bisblank\(|(?:front|back)\(\) == ' ' \|\||"
        r"while \(!\w+\.empty\(\) && \w+\.(?:front|back)\(\) == ' '\)", ("libs/base/base/unicode_",)),
    Row("utf-8 step", "base::unicode::is_char_boundary / floor_char_boundary / ceil_char_boundary",
        r"0xC0U?\)\s*[!=]=\s*0x80", ("libs/base/base/unicode_",)),
    Row("pcm16", "base::pcm16::from_float / append_le", r"\*\s*32767(?:\.0*)?[fF]?\b|\b32767(?:\.0*)?[fF]?\s*\*",
        ("libs/base/base/pcm16.cpp",)),
    Row("libcurl", "platform::http (tavrin::net in the app)", r"\bcurl_easy_\w+\(|#\s*include\s*<curl/",
        ("libs/platform/platform/http.cpp",)),
    # What Kivra's tests share.
    Row("xvfb gpu suite", "x11test::GpuOnXvfb (kivra/window/gpu_on_xvfb_test.hpp)", r"\bstart_video\(\)",
        ("libs/kivra/kivra/window/gpu_on_xvfb_test.cpp",), kivra_tests),
    Row("counting allocator", "support::allocations (tests/support/allocations)", r"void\s*\*\s*operator new\b",
        ("tests/support/allocations/",), test_code),
]
ROW_NAMES = {row.name for row in ROWS}
SKIPPED_FOLDERS = {".git", "node_modules", "__pycache__"}


def source_files(root):
    """Every source file under ROOT as a path relative to it, with '/' separators; the build
    folders at the top (build/, build-*) are not the tree's."""
    for folder, folders, files in os.walk(root):
        top = os.path.samefile(folder, root)
        folders[:] = sorted(f for f in folders
                            if f not in SKIPPED_FOLDERS and not (top and f.startswith("build")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


CODE_TOKENS = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)


def without_comments(text):
    """The text with its comments blanked (their line ends kept) and its literals as they are:
    a comment that names a helper is no copy of it."""
    def blank(match):
        token = match.group(0)
        if token.startswith(("//", "/*")):
            return "".join("\n" if c == "\n" else " " for c in token)
        return token
    return CODE_TOKENS.sub(blank, text)


def hits(root, rows):
    """{(row name, path): [line numbers]} for every copy outside the row's own files."""
    compiled = [(row, re.compile(row.pattern)) for row in rows]
    found = {}
    for path in source_files(root):
        wanted = [(row, regex) for row, regex in compiled if row.scope(path) and not path.startswith(row.allowed)]
        if not wanted:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = without_comments(source.read())
        for row, regex in wanted:
            lines = sorted({text.count("\n", 0, match.start()) + 1 for match in regex.finditer(text)})
            if lines:
                found[(row.name, path)] = lines
    return found


def read_exceptions(path):
    """{(row, path): (reason, line number)} and the problems of the table itself."""
    exceptions, problems = {}, []
    if not os.path.exists(path):
        return exceptions, problems
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [part.strip() for part in line.split("|")]
            where = f"{os.path.basename(path)}:{number}"
            if len(parts) != 3 or not all(parts):
                problems.append(f"{where}: expected 'row | path | reason'")
            elif parts[0] not in ROW_NAMES:
                problems.append(f"{where}: '{parts[0]}' is not a row; the rows are: " + ", ".join(sorted(ROW_NAMES)))
            elif (parts[0], parts[1]) in exceptions:
                problems.append(f"{where}: '{parts[1]}' is listed twice for '{parts[0]}'")
            else:
                exceptions[(parts[0], parts[1])] = (parts[2], number)
    return exceptions, problems


def main(argv):
    report = "--report" in argv
    args = [a for a in argv if a != "--report"]
    exceptions_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "exceptions.txt")
    if "--exceptions" in args:
        at = args.index("--exceptions")
        exceptions_path = args[at + 1]
        del args[at:at + 2]
    if len(args) != 1:
        print(__doc__)
        return 2
    root = args[0]
    found = hits(root, ROWS)
    exceptions, problems = read_exceptions(exceptions_path)
    uses = {row.name: row.use for row in ROWS}
    for (row, path), lines in sorted(found.items()):
        if (row, path) not in exceptions:
            where = ", ".join(str(line) for line in lines)
            problems.append(f"{path}:{where}: a hand-written {row}: use {uses[row]}, or give the file a line "
                            f"in exceptions.txt with its reason")
    for (row, path), (_, number) in sorted(exceptions.items(), key=lambda item: item[1][1]):
        if (row, path) not in found:
            problems.append(f"{os.path.basename(exceptions_path)}:{number}: '{path}' is an exception for '{row}' "
                            "that no copy needs any more")
    if report:
        for row in ROWS:
            listed = sorted(path for (name, path) in found if name == row.name)
            print(f"{row.name}: {len(listed)} file(s) keep their own, each with its reason; use {row.use}")
            for path in listed:
                reason = exceptions.get((row.name, path), ("(no reason)", 0))[0]
                print(f"  {path}: {reason}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
