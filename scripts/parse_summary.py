"""Parse summary of a project: files and syntax-node counts per language."""
import os
import sys

import langpack

# File suffix -> grammar name.
SUFFIXES = {
    ".py": "python", ".js": "javascript", ".jsx": "javascript", ".mjs": "javascript", ".cjs": "javascript",
    ".ts": "typescript", ".tsx": "tsx", ".go": "go", ".rs": "rust", ".java": "java", ".c": "c", ".h": "c",
    ".cpp": "cpp", ".cc": "cpp", ".cxx": "cpp", ".hpp": "cpp", ".hh": "cpp", ".rb": "ruby", ".cs": "csharp",
    ".css": "css", ".html": "html", ".htm": "html",
}


def count_nodes(node):
    total, stack = 0, [node]
    while stack:
        n = stack.pop()
        total += 1
        stack.extend(n.children)
    return total


def main(argv):
    root = argv[1] if len(argv) > 1 else "examples/polyglot"
    if not os.path.isdir(root):
        print(f"error: not a directory: {root}", file=sys.stderr)
        return 2
    stats = {}
    errors = 0
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            lang = SUFFIXES.get(os.path.splitext(name)[1].lower())
            if lang is None:
                continue
            with open(os.path.join(dirpath, name), "rb") as f:
                tree = langpack.get_parser(lang).parse(f.read())
            files, nodes = stats.get(lang, (0, 0))
            stats[lang] = (files + 1, nodes + count_nodes(tree.root_node))
            errors += tree.root_node.has_error
    for lang in sorted(stats):
        files, nodes = stats[lang]
        print(f"{lang:<11} {files:>4} files {nodes:>7} nodes")
    print(f"total       {sum(f for f, _ in stats.values()):>4} files, {errors} with syntax errors")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
