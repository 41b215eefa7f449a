#!/usr/bin/env python3
"""Holds the product's C++ to its size limits: no function over 300 lines, none over 150 without a
reason in the list beside this script (long_functions.txt), and no file over 1,000 lines.

The product is src/, every library of libs/, helper/, the bridges and the detector model's generator
(tools/silero_models, whose output ships inside the executable); the other tools make test fixtures
or check the tree. Tests and their support are not product and are not counted: *_test.cpp,
*_test.hpp, *_test_support.hpp, *_fuzz.cpp, test_*, and the folders testing/, tests/, bench/,
fixtures/ and testdata/.

A function's length is counted from the first line of its declaration to the line of its closing
brace; everything inside the body (lambdas, local classes) counts toward it. The reader does not
parse C++: it blanks comments, string and character literals and preprocessor lines, then walks
the braces. A brace at namespace or class scope opens a function body when the text before it (back
to the last `;`, `{` or `}` of that scope) has a parameter list and is not a class, enum or
namespace head nor an `=` initializer; a constructor's member initializers (`a_{x}`) are read as
part of the head. A lambda assigned at namespace scope counts as a function of its own.

Each line of the list is `path | function | reason`: the path from the tree's root, the function's
name as --list prints it without its return type (`WindowHost::draw`), and why it stays long. A
listed function that is no longer over 150 lines, or no longer exists, fails as stale, so the list
cannot drift from the tree.

Usage: function_length.py [--max N] [--list] [--root ROOT] [FOLDER...]
  --max N      the bound (default 300): the check fails on a function longer than N lines
  --list       print every function's length, longest first, and exit 0
  --root ROOT  the tree (default the one this script is in); its list is
               ROOT/tools/include_check/long_functions.txt
  FOLDER...    the folders to check (default the product folders of the tree)
"""
import bisect
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".inc")
PRODUCT_FOLDERS = ("src", "libs", "helper", "bridges", "tools/silero_models")
TEST_FOLDERS = ("testing", "tests", "bench", "fixtures", "testdata")
TEST_SUFFIXES = ("_test.cpp", "_test.hpp", "_test_support.hpp", "_fuzz.cpp")
TEST_PREFIX = "test_"
LIST_FILE = "tools/include_check/long_functions.txt"
LISTED_BOUND = 150
FILE_BOUND = 1000
IDENTIFIER = re.compile(r"[A-Za-z0-9_]")
ACCESS = re.compile(r"^\s*(public|private|protected)\s*:(?!:)")
TEMPLATE_HEAD = re.compile(r"^\s*template\s*<")
CLASS_HEAD = re.compile(r"^\s*(?:\[\[.*?\]\]\s*)*(class|struct|union)\b")
ENUM_HEAD = re.compile(r"^\s*(?:\[\[.*?\]\]\s*)*enum\b")
NAMESPACE_HEAD = re.compile(r"^\s*(?:inline\s+)?namespace\b|^\s*extern\s*\"\"\s*$")


def blank(text):
    """The text with comments, literals and preprocessor lines turned into spaces; newlines stay,
    so offsets keep their line numbers."""
    out = list(text)
    n = len(text)
    i = 0
    line_start = True

    def wipe(start, end):
        for k in range(start, min(end, n)):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            j = i
            while j < n and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    j += 2
                    continue
                if text.startswith("/*", j):
                    end = text.find("*/", j + 2)
                    j = n if end < 0 else end + 2
                    continue
                j += 1
            wipe(i, j)
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
        elif c == '"':
            if i > 0 and text[i - 1] == "R" and not raw_prefix_is_identifier(text, i - 1):
                open_paren = text.find("(", i)
                delimiter = text[i + 1:open_paren]
                close = text.find(")" + delimiter + '"', open_paren)
                j = n if close < 0 else close + len(delimiter) + 2
            else:
                j = i + 1
                while j < n and text[j] != '"' and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j += 1
            wipe(i + 1, j - 1)
            i = j
        elif c == "'":
            if is_digit_separator(text, i):
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            wipe(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def raw_prefix_is_identifier(text, r):
    """Whether the R at r ends an identifier (`FOR"`) rather than starting a raw string (`R"`,
    `u8R"`, `LR"`)."""
    start = r
    while start > 0 and IDENTIFIER.match(text[start - 1]):
        start -= 1
    return text[start:r] not in ("", "u8", "u", "U", "L")


def is_digit_separator(text, i):
    """Whether the quote at i is inside a number (1'000) rather than opening a character."""
    start = i
    while start > 0 and (IDENTIFIER.match(text[start - 1]) or text[start - 1] in "'."):
        start -= 1
    return start < i and text[start].isdigit()


def collapse_parens(head):
    """The head with each top-level parenthesised group emptied: `f(a, (b))` becomes `f()`."""
    out = []
    depth = 0
    for c in head:
        if c == "(":
            if depth == 0:
                out.append("(")
            depth += 1
        elif c == ")":
            depth = max(depth - 1, 0)
            if depth == 0:
                out.append(")")
        elif depth == 0:
            out.append(c)
    return "".join(out)


def strip_template(head):
    """The head without a leading `template <...>`."""
    match = TEMPLATE_HEAD.match(head)
    if not match:
        return head
    depth = 0
    for k in range(match.end() - 1, len(head)):
        if head[k] == "<":
            depth += 1
        elif head[k] == ">":
            depth -= 1
            if depth == 0:
                return strip_template(head[k + 1:])
    return head


def kind_of(head):
    """What a brace at namespace or class scope opens, from the text before it: 'scope' (a
    namespace or a class, whose braces hold more definitions), 'function', or 'other' (an enum, an
    initializer)."""
    head = strip_template(head)
    if NAMESPACE_HEAD.match(head):
        return "scope"
    flat = collapse_parens(head)
    if ENUM_HEAD.match(flat):
        return "other"
    if CLASS_HEAD.match(flat) and "(" not in flat.split(":")[0]:
        return "scope"
    if re.search(r"=\s*\[", flat):
        return "function"  # a lambda held by a variable
    before_parens = re.sub(r"\boperator\s*[^\w\s(]*", "operator", flat).split("(")[0]
    if "(" not in flat or re.search(r"(?<![=!<>])=(?!=)", before_parens):
        return "other"
    return "function"


def in_initializers(head):
    """Whether the head has passed its parameter list into a constructor's member initializers."""
    return re.search(r"\)[^()]*?(?<!:):(?!:)", collapse_parens(head)) is not None


def function_name(head):
    """The head up to its parameter list (`void RuntimeCore::build_paint`), or the variable that
    holds a lambda."""
    flat = collapse_parens(strip_template(head))
    held = re.search(r"(\w+)\s*=\s*\[", flat)
    if held:
        return held.group(1)
    match = re.match(r"(.*?\boperator\s*(?:\(\)|[^\s(]+)|.*?)\s*\(", flat, re.S)
    return " ".join((match.group(1) if match else flat).split())


def functions(text):
    """[(first line, last line, name)] of each function defined at namespace or class scope."""
    code = blank(text)
    found = []
    n = len(code)

    line_starts = [0] + [k + 1 for k, c in enumerate(code) if c == "\n"]
    closing = {}
    opened = []
    for k, c in enumerate(code):
        if c == "{":
            opened.append(k)
        elif c == "}" and opened:
            closing[opened.pop()] = k

    def line_of(offset):
        return bisect.bisect_right(line_starts, offset)

    def matching(open_at):
        # An unclosed brace runs to the end of the file.
        return closing.get(open_at, n - 1)

    def scope(i, end):
        head_start = i
        parens = 0
        while i < end:
            c = code[i]
            if c == "(":
                parens += 1
            elif c == ")":
                parens = max(parens - 1, 0)
            elif c == ";" and parens == 0:
                head_start = i + 1
            elif c == ":" and parens == 0:
                access = ACCESS.search(code[head_start:i + 1])
                if access and code[head_start:i + 1].strip().endswith(":"):
                    head_start = i + 1
            elif c == "}":
                head_start = i + 1
            elif c == "{":
                close = matching(i)
                if parens > 0:
                    i = close + 1
                    continue
                head = code[head_start:i]
                kind = kind_of(head)
                if kind == "function" and in_initializers(head):
                    before = head.rstrip()
                    if before and (IDENTIFIER.match(before[-1]) or before[-1] == ">"):
                        # A member initializer in braces: the body is still to come.
                        i = close + 1
                        continue
                if kind == "scope":
                    scope(i + 1, close)
                elif kind == "function":
                    first = head_start + (len(head) - len(head.lstrip()))
                    found.append((line_of(first), line_of(close), function_name(head)))
                i = close + 1
                head_start = i
                continue
            i += 1

    scope(0, n)
    return found


def sources(folders):
    """The product sources under the folders: tests and their support are left out."""
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if d not in TEST_FOLDERS)
            for name in sorted(files):
                if (name.endswith(SOURCE_SUFFIXES) and not name.endswith(TEST_SUFFIXES)
                        and not name.startswith(TEST_PREFIX)):
                    yield os.path.join(root, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as handle:
        return handle.read()


def measure(folders):
    """[(lines, path, first line, name)] of every function in the folders' sources."""
    rows = []
    for path in sources(folders):
        for first, last, name in functions(read(path)):
            rows.append((last - first + 1, path, first, name))
    return rows


def short_name(name):
    """A function's name without its return type: `void WindowHost::draw` is `WindowHost::draw`."""
    return name.split()[-1] if name else name


def read_list(path):
    """{(path, function): line number} of the list, and a problem for each malformed line."""
    listed = {}
    problems = []
    if not os.path.exists(path):
        return listed, problems
    for number, line in enumerate(read(path).splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        fields = [field.strip() for field in line.split("|", 2)]
        if len(fields) != 3 or not all(fields):
            problems.append(f"{LIST_FILE}:{number}: not `path | function | reason`")
            continue
        listed[(fields[0], fields[1])] = number
    return listed, problems


def relative(path, root):
    """The path from the root when it lies inside it, else the path as given."""
    inside = os.path.relpath(os.path.abspath(path), root)
    return path if inside.startswith("..") else inside.replace(os.sep, "/")


def within(path, folders, root):
    """Whether a listed path (from the root) lies in one of the folders checked."""
    target = os.path.join(root, path)
    return any(os.path.commonpath([os.path.abspath(folder), target]) == os.path.abspath(folder)
               for folder in folders)


def check(folders, bound, root):
    """The problems: each function longer than the bound, each over 150 lines without its line in
    the list, each line of the list that names no function over 150 lines of the folders checked,
    and each file over 1,000 lines."""
    root = os.path.abspath(root)
    listed, problems = read_list(os.path.join(root, LIST_FILE))
    seen = set()
    for lines, path, first, name in sorted(measure(folders), key=lambda r: (r[1], r[2])):
        where = relative(path, root)
        key = (where, short_name(name))
        if lines > LISTED_BOUND and key in listed:
            seen.add(key)
        if lines > bound:
            problems.append(f"{where}:{first}: {name} is {lines} lines, over the bound of {bound}")
        elif lines > LISTED_BOUND and key not in listed:
            problems.append(f"{where}:{first}: {name} is {lines} lines, over {LISTED_BOUND} without a "
                            f"reason in {LIST_FILE}")
    for key, number in sorted(listed.items(), key=lambda item: item[1]):
        if key not in seen and within(key[0], folders, root):
            problems.append(f"{LIST_FILE}:{number}: {key[0]} | {key[1]} is stale: no function of "
                            f"that name over {LISTED_BOUND} lines")
    for path in sources(folders):
        lines = read(path).count("\n")
        if lines > FILE_BOUND:
            problems.append(f"{relative(path, root)}: {lines} lines, over the bound of {FILE_BOUND} for a file")
    return problems


def default_root():
    """The tree this script is in (tools/include_check/ of it)."""
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main(argv):
    bound = 300
    listing = False
    root = default_root()
    folders = []
    args = iter(argv)
    for arg in args:
        if arg == "--max":
            bound = int(next(args))
        elif arg == "--list":
            listing = True
        elif arg == "--root":
            root = next(args)
        elif arg in ("-h", "--help"):
            print(__doc__)
            return 0
        else:
            folders.append(arg)
    if not folders:
        folders = [os.path.join(root, folder) for folder in PRODUCT_FOLDERS
                   if os.path.isdir(os.path.join(root, folder))]
    for folder in folders:
        if not os.path.isdir(folder):
            print(f"{folder}: not a folder", file=sys.stderr)
            return 2
    if listing:
        for lines, path, first, name in sorted(measure(folders), reverse=True):
            print(f"{lines:6} {relative(path, os.path.abspath(root))}:{first} {name}")
        return 0
    problems = check(folders, bound, root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
