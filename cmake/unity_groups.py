"""Sorts a target's C++ sources into batches that compile as one translation unit each.

Usage: unity_groups.py OUT BATCH_FILES BATCH_BYTES SOURCE...

Writes OUT, a CMake list: "group;source;group;source;...", one group name per source; a
source that must compile alone gets the group "" (left out of batching).

Two files may share a batch only when concatenating them cannot change what either means:
- no name declared at namespace scope appears in both, whatever its signature, and no
  name that one file keeps to itself (anonymous namespace, `static`, a type or variable
  of its own) is used unqualified in the other: no redefinition, no new overload
  candidate, no name found in a different place;
- both have the same `using namespace` directives (those stay in force for the files after);
- neither defines a macro (a file with `#define` compiles alone).
The scan is lexical and errs towards keeping files apart. Files fill the first batch they
fit, in the order given, up to BATCH_FILES files and BATCH_BYTES bytes of source.
"""
import re
import sys

KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert",
    "noexcept", "catch", "throw", "new", "delete", "operator", "alignas", "requires",
    "template", "typename", "const", "constexpr", "consteval", "constinit", "inline", "static",
    "extern", "explicit", "virtual", "thread_local", "mutable", "using", "typedef", "auto",
    "void", "bool", "char", "int", "long", "short", "unsigned", "signed", "float", "double",
    "struct", "class", "enum", "union", "namespace", "public", "private", "protected", "final",
    "override", "default", "this",
}

TOKEN = re.compile(
    r'(?P<raw>R"(?P<delim>[^()\\ ]{0,16})\()'
    r'|(?P<str>"(?:\\.|[^"\\\n])*")'
    r"|(?P<chr>'(?:\\.|[^'\\\n])+')"
    r"|(?P<line>//[^\n]*)"
    r"|(?P<block>/\*.*?\*/)"
    r"|(?P<pp>^[ \t]*#(?:\\\n|[^\n])*)",
    re.S | re.M,
)


def strip(text):
    """The text without comments, literals and preprocessor lines; defines seen."""
    out = []
    defines = False
    pos = 0
    while True:
        m = TOKEN.search(text, pos)
        if not m:
            out.append(text[pos:])
            break
        out.append(text[pos:m.start()])
        if m.group("raw") is not None:
            end = text.find(")" + m.group("delim") + '"', m.end())
            pos = len(text) if end < 0 else end + len(m.group("delim")) + 2
            out.append('""')
            continue
        if m.group("str") is not None or m.group("chr") is not None:
            out.append('""')
        elif m.group("pp") is not None:
            if re.match(r"\s*#\s*define\b", m.group("pp")):
                defines = True
        out.append(" ")
        pos = m.end()
    return "".join(out), defines


def names_of(statement):
    """Names a namespace-scope declaration introduces (generously)."""
    found = set()
    statement = re.sub(r"\[\[.*?\]\]", " ", statement, flags=re.S)
    s = re.sub(r"template\s*<[^;{}]*?>\s*(?=[A-Za-z_])", " ", statement)
    for m in re.finditer(r"\b(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(\w+)", s):
        found.add(m.group(1))
    m = re.search(r"\busing\s+(\w+)\s*=", s)
    if m:
        found.add(m.group(1))
    m = re.search(r"\btypedef\b.*?(\w+)\s*(?:\[[^\]]*\])?\s*$", s, re.S)
    if m:
        found.add(m.group(1))
    m = re.search(r"([A-Za-z_][\w:~]*)\s*(?:<[^()]*>)?\s*\(", s)
    if m and m.group(1) not in KEYWORDS:
        found.add(m.group(1))
    head = re.split(r"[=({\[;]", s, maxsplit=1)[0]
    words = re.findall(r"[A-Za-z_]\w*", head)
    if words and words[-1] not in KEYWORDS:
        found.add(words[-1])
    return found


FUNCTION = re.compile(r"([A-Za-z_][\w:~]*)\s*(?:<[^()]*>)?\s*\(")


ALIAS = re.compile(r"(?:using|namespace)\s+(\w+)\s*=\s*(.+)$|using\s+((?:\w+::)+)(\w+)$", re.S)


def declare(keys, private, aliases, ns, head):
    """Records what a namespace-scope declaration introduces. Private names (anonymous,
    static, types, variables) also reach the files after it; an extern function does not,
    as every file that calls it sees its header anyway. An alias may repeat in another
    file of the batch if it names the same thing there."""
    alias = ALIAS.match(head)
    if alias:
        name = alias.group(1) or alias.group(4)
        target = alias.group(2) or (alias.group(3) + alias.group(4))
        aliases.setdefault(name, set()).add(re.sub(r"\s+", "", target))
        return
    names = names_of(head)
    keys.update((ns, n) for n in names)
    m = FUNCTION.search(head)
    extern_function = (m and "=" not in head[:m.start()] and "(anon)" not in ns
                       and not re.search(r"\bstatic\b", head)
                       and not re.match(r"\s*(?:struct|class|union|enum)\b", head))
    if not extern_function:
        private.update(n.split("::")[-1] for n in names)


def scan(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text, defines = strip(f.read())
    keys = set()
    private = set()
    aliases = {}
    usings = set()
    stack = []  # one entry per open brace: the namespace path, or None inside anything else
    ns = ()
    start = 0
    for m in re.finditer(r"[{};]", text):
        ch = m.group()
        statement = text[start:m.start()]
        start = m.end()
        inside_namespace_scope = all(entry is not None for entry in stack)
        if ch == "{":
            head = statement.strip()
            nm = re.search(r"(?:^|\s)(?:inline\s+)?namespace\s*([\w:]*)\s*$", head)
            if inside_namespace_scope and nm:
                stack.append(ns)
                ns = ns + (tuple(nm.group(1).split("::")) if nm.group(1) else ("(anon)",))
                continue
            if inside_namespace_scope and re.search(r'extern\s*""\s*$', head):
                stack.append(ns)
                continue
            if inside_namespace_scope and head:
                declare(keys, private, aliases, ns, head)
            stack.append(None)
            continue
        if ch == "}":
            if stack:
                top = stack.pop()
                if top is not None:
                    ns = top
            continue
        if inside_namespace_scope:
            head = statement.strip()
            u = re.match(r"using\s+namespace\s+([\w:]+)$", head)
            if u:
                usings.add((ns, u.group(1)))
            elif head:
                declare(keys, private, aliases, ns, head)
    used = set(re.findall(r"(?<![\w.:>])(?<!->)([A-Za-z_]\w*)", text))
    return keys, private, used, aliases, frozenset(usings), defines


def main():
    out, max_files, max_bytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    batches = []  # [keys, private names, used names, aliases, usings, files, bytes]
    result = []
    for path in sys.argv[4:]:
        if not path.endswith((".cpp", ".cc", ".cxx")):
            result += ["", path]
            continue
        keys, private, used, aliases, usings, defines = scan(path)
        with open(path, "rb") as f:
            size = len(f.read())
        if defines:
            result += ["", path]
            continue
        for i, b in enumerate(batches):
            if (b[5] < max_files and b[6] + size <= max_bytes and b[4] == usings
                    and not (b[0] & keys) and not (b[1] & used) and not (private & b[2])
                    and all(b[3].get(n, t) == t for n, t in aliases.items())):
                b[0] |= keys
                b[1] |= private
                b[2] |= used
                for n, t in aliases.items():
                    b[3][n] = t
                b[5] += 1
                b[6] += size
                result += [f"batch{i}", path]
                break
        else:
            batches.append([set(keys), set(private), set(used), dict(aliases), usings, 1, size])
            result += [f"batch{len(batches) - 1}", path]
    text = ";".join(result)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
