"""A small scanner for the class body of RuntimeCore: enough C++ to split a class body into its
member declarations, tell data members from functions and types, and find their comments."""
import re
from dataclasses import dataclass, field

IDENT = re.compile(r"[A-Za-z_]\w*")


def mask(text):
    """The text with comments, string and character literals blanked (same length, newlines
    kept), so that structure can be scanned without tripping over them."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            for k in range(i + 1, end - 1):
                if out[k] != "\n":
                    out[k] = " "
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            # A digit separator (1'000) is no character literal: handled by the test above.
            q = c
            j = i + 1
            while j < n and text[j] != q:
                if text[j] == "\\":
                    j += 1
                if j < n and text[j] == "\n":
                    break
                j += 1
            for k in range(i + 1, min(j, n)):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def match_brace(masked, open_at):
    """The offset just past the bracket that closes the one at `open_at`."""
    pairs = {"{": "}", "(": ")", "[": "]"}
    stack = [pairs[masked[open_at]]]
    i = open_at + 1
    while i < len(masked):
        c = masked[i]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")}]":
            if c != stack[-1]:
                raise ValueError(f"unbalanced {c} at {i}")
            stack.pop()
            if not stack:
                return i + 1
        i += 1
    raise ValueError("unclosed bracket")


def find_class(text, masked, name):
    """(start of `class name`, offset after its `{`, offset of its closing `}`)."""
    for m in re.finditer(r"\bclass\s+" + name + r"\b[^;{]*\{", masked):
        open_at = m.end() - 1
        close = match_brace(masked, open_at) - 1
        return m.start(), open_at + 1, close
    raise ValueError(f"no definition of class {name}")


@dataclass
class Member:
    kind: str  # field, function, type, alias, access, static, friend, other
    name: str
    start: int  # first character of the declaration
    end: int  # just past it (its line's end when only a comment follows)
    text: str
    comment_start: int = -1  # first character of the comment lines above it, -1: none
    section: str = ""
    type_body: bool = False  # a type definition with a body
    declarator: str = ""  # for `struct T {...} name;` the field's name


FUNCTION_TAIL = re.compile(r"(\s*(const|noexcept|override|final|volatile|&&|&))*\s*$")


def strip_angles(s):
    """Removes balanced <...> groups (template arguments) from a declaration head."""
    out, depth = [], 0
    for c in s:
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def classify(decl):
    """(kind, name, declarator) of one member declaration (masked text, no comments)."""
    d = decl.strip()
    d = re.sub(r"^\[\[.*?\]\]\s*", "", d)
    if re.match(r"(public|protected|private)\s*:$", d):
        return "access", d.split()[0], ""
    if d.startswith("friend "):
        return "friend", "", ""
    if d.startswith("template"):
        return "function", _function_name(strip_angles(d[len("template"):])), ""
    if d.startswith("using "):
        m = re.match(r"using\s+([A-Za-z_]\w*)\s*=", d)
        return "alias", m.group(1) if m else "", ""
    if d.startswith("typedef "):
        return "alias", IDENT.findall(d)[-1], ""
    m = re.match(r"(?:enum\s+(?:class|struct)\s+|struct\s+|class\s+|union\s+|enum\s+)([A-Za-z_]\w*)", d)
    if m:
        name = m.group(1)
        brace = d.find("{")
        if brace < 0:
            return "type", name, ""
        close = match_brace(d, brace)
        rest = d[close:].strip().rstrip(";").strip()
        return "type", name, rest
    is_static = bool(re.match(r"(static|inline\s+static|static\s+inline)\b", d))
    flat = strip_angles(d)
    # The declaration's head: up to an initializer.
    head = flat
    for i, c in enumerate(flat):
        if c in "={;" and not flat[max(0, i - 8):i].rstrip().endswith("operator"):
            head = flat[:i]
            break
    if "(" in head:
        return ("static" if is_static else "function"), _function_name(head), ""
    names = IDENT.findall(re.sub(r"\[[^\]]*\]\s*$", "", head.strip()))
    return ("static" if is_static else "field"), (names[-1] if names else ""), ""


def _function_name(head):
    before = head[: head.find("(")] if "(" in head else head
    names = IDENT.findall(before)
    if "operator" in before:
        return "operator"
    return names[-1] if names else ""


def members(text, class_name="RuntimeCore"):
    """The member declarations of the class, in order."""
    masked = mask(text)
    _, body_start, body_end = find_class(text, masked, class_name)
    result = []
    i = body_start
    section = ""
    while True:
        # Skip blanks and comments (the masked text shows comments as blanks).
        while i < body_end and masked[i].isspace():
            i += 1
        if i >= body_end:
            break
        start = i
        m = re.match(r"(public|protected|private)\s*:", masked[i:body_end])
        if m and not masked[i + m.end():i + m.end() + 1] == ":":
            end = i + m.end()
            result.append(Member("access", m.group(1), start, end, text[start:end]))
            i = end
            continue
        j = i
        end = None
        while j < body_end:
            c = masked[j]
            if c in "([":
                j = match_brace(masked, j)
                continue
            if c == "{":
                head = masked[start:j]
                close = match_brace(masked, j)
                hs = strip_angles(re.sub(r"^\s*template\s*<.*?>\s*", "", head.strip(), flags=re.S))
                is_type = re.match(r"(struct|class|union|enum)\b", hs.strip()) is not None
                is_function = False
                if not is_type:
                    h = FUNCTION_TAIL.sub("", re.sub(r":[^:].*$", "", hs, flags=re.S) if ")" in hs else hs)
                    h2 = FUNCTION_TAIL.sub("", hs)
                    is_function = h2.rstrip().endswith(")") or ("(" in hs and ")" in hs and re.search(r"\)\s*:", hs))
                if is_function:
                    k = close
                    while k < body_end and masked[k] in " \t":
                        k += 1
                    end = k + 1 if k < body_end and masked[k] == ";" else close
                    break
                j = close
                continue
            if c == ";":
                end = j + 1
                break
            j += 1
        if end is None:
            raise ValueError(f"unterminated member at {start}")
        decl_masked = masked[start:end]
        kind, name, declarator = classify(decl_masked)
        # A comment on the rest of the last line belongs to the member.
        line_end = text.find("\n", end)
        line_end = len(text) if line_end < 0 else line_end
        if masked[end:line_end].strip() == "":
            end_with = line_end
        else:
            end_with = end
        mem = Member(kind, name, start, end_with, text[start:end_with])
        mem.type_body = kind == "type" and "{" in decl_masked
        mem.declarator = declarator
        # The comment lines directly above, unless they are a section heading.
        line_start = text.rfind("\n", 0, start) + 1
        cstart = -1
        k = line_start
        while k > body_start:
            prev_start = text.rfind("\n", 0, k - 1) + 1
            line = text[prev_start:k - 1] if k - 1 >= prev_start else ""
            if line.strip().startswith("//"):
                cstart = prev_start
                k = prev_start
            else:
                break
        if cstart >= 0:
            block = text[cstart:line_start]
            heading = re.search(r"^\s*// ---", block, flags=re.M)
            if heading:
                cstart = -1
        mem.comment_start = cstart
        # Headings above earlier members are seen through the text between the members.
        prev_end = result[-1].end if result else body_start
        for hm in re.finditer(r"^\s*// ---.*(?:\n\s*//(?! ---).*)*", text[prev_end:start], flags=re.M):
            section = hm.group(0).strip()
        mem.section = section
        result.append(mem)
        i = end
    return result
