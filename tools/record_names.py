#!/usr/bin/python3
"""Lists the records (struct, class, union) defined at namespace scope in more
than one file of the given trees. Two records of one name linked into one
program break the one-definition rule: one's inline destructor or member may
run for the other. Records inside an anonymous namespace or another record
are each file's own and are left out, as are the definitions of members
(struct a::b). Exit status 1 when a name is shared.

Usage: record_names.py DIR...
"""
import os
import re
import sys

TOKENS = re.compile(r"""//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'|R"\((?:.|\n)*?\)"|"""
                    r"""\bnamespace(?:\s+[A-Za-z_][\w:]*)?\s*\{|\b(?:struct|class|union)\s+([A-Za-z_]\w*)\s*(?:final\s*)?(?:\{|:(?!:))|[{}]""",
                    re.S)


def records(text):
    """The names of the records a file defines at namespace scope."""
    found, scopes = [], []   # scopes: "named", "anonymous" or "other"
    for m in TOKENS.finditer(text):
        token = m.group(0)
        if token.startswith(("//", "/*", '"', "'", 'R"')):
            continue
        if token.startswith("namespace"):
            scopes.append("anonymous" if re.fullmatch(r"namespace\s*\{", token) else "named")
        elif m.group(1):
            if all(s == "named" for s in scopes):
                found.append(m.group(1))
            if token.endswith("{"):
                scopes.append("other")
        elif token == "{":
            scopes.append("other")
        elif token == "}" and scopes:
            scopes.pop()
    return found


def main(dirs):
    where = {}
    for top in dirs:
        for root, _, files in os.walk(top):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for record in set(records(f.read())):
                            where.setdefault(record, []).append(path)
    shared = {name: paths for name, paths in where.items() if len(paths) > 1}
    for name, paths in sorted(shared.items()):
        print("record '%s' is defined in %s" % (name, ", ".join(sorted(paths))))
    return 1 if shared else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
