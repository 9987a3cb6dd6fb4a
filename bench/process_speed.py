"""Cost of the per-file extraction (`langpack.process`) against the raw parse.

Reads every analyzable file under a folder (default: the host's standard
library, Python only) and times, over the same files:
  parse    get_parser(lang).parse(bytes), the floor;
  extract  the extraction on the already-parsed trees (the shared-parse entry
           the analyzer uses), Python result objects included;
  process  process(text, ProcessConfig(...)): its own parse plus extraction.
Prints each figure and extract as a share of parse. With --check it also
compares every file's extraction against a walk that enters every node
(the subtree-skipping tables must not change the result).

    PYTHONPATH=build/python /usr/bin/python3 bench/process_speed.py [--check] [folder]"""
import os
import sys
import sysconfig
import time

import langpack

SUFFIXES = {
    ".py": "python", ".js": "javascript", ".jsx": "javascript", ".mjs": "javascript",
    ".ts": "typescript", ".tsx": "tsx", ".rs": "rust", ".go": "go", ".java": "java",
    ".c": "c", ".h": "c", ".rb": "ruby", ".cs": "csharp",
}


def collect(root):
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            lang = SUFFIXES.get(os.path.splitext(name)[1].lower())
            if not lang:
                continue
            try:
                with open(os.path.join(dirpath, name), "rb") as f:
                    raw = f.read()
            except OSError:
                continue
            files.append((lang, raw, raw.decode("utf-8", "replace")))
    return files


def best_of(runs, fn):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        out = fn()
        secs = time.perf_counter() - start
        best = secs if best is None else min(best, secs)
    return best, out


def flat(result):
    out, stack = [], [(0, i) for i in reversed(result.structure)]
    while stack:
        depth, i = stack.pop()
        s = i.span
        out.append((depth, i.kind, i.name, s.start_byte, s.end_byte, s.start_line, s.end_line))
        stack.extend((depth + 1, c) for c in reversed(i.children))
    return out, [(i.source, i.is_wildcard) for i in result.imports]


def main(argv):
    check = "--check" in argv
    argv = [a for a in argv if a != "--check"]
    root = argv[1] if len(argv) > 1 else sysconfig.get_paths()["stdlib"]
    runs = 3
    files = collect(root)
    parsers = {lang: langpack.get_parser(lang) for lang in {f[0] for f in files}}
    configs = {lang: langpack.ProcessConfig(language=lang, structure=True, imports=True) for lang in parsers}

    t_parse, trees = best_of(runs, lambda: [parsers[lang].parse(raw) for lang, raw, _ in files])
    t_extract, results = best_of(runs, lambda: [langpack._process_tree(t, configs[f[0]])
                                                for t, f in zip(trees, files)])
    t_process, _ = best_of(runs, lambda: [langpack.process(text, configs[lang]) for lang, _, text in files])

    def count(items):
        return sum(1 + count(i.children) for i in items)
    n_items = sum(count(r.structure) for r in results)
    n_imports = sum(len(r.imports) for r in results)
    mb = sum(len(f[1]) for f in files) / 1e6
    print(f"{len(files)} files, {mb:.1f} MB, {n_items} items, {n_imports} imports (best of {runs})")
    print(f"parse    {t_parse:7.3f} s  {mb / t_parse:7.2f} MB/s")
    print(f"extract  {t_extract:7.3f} s  {100 * t_extract / t_parse:6.1f}% of parse (shared tree)")
    print(f"process  {t_process:7.3f} s  {100 * t_process / t_parse:6.1f}% of parse (own parse + extract)")
    if check:
        bad = [f for t, f, r in zip(trees, files, results)
               if flat(r) != flat(langpack._process_tree(t, configs[f[0]], enter_all=True))]
        print(f"check    {len(bad)} of {len(files)} files differ from a walk of every node")


if __name__ == "__main__":
    main(sys.argv)
