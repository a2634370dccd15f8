#!/usr/bin/env python3
"""Compiles, and where they are programs runs, the C++ code blocks of a
Markdown page (README.md, docs/*.md), so that what the pages show stays true.

How a page's blocks are read (write new blocks this way, no list to keep):
  - Every block fenced as ```cpp is C++ and is compiled; blocks of any other
    kind (```text, ```cmake, a plain ```) are not.
  - A block with an #include line is a whole source file. When it defines
    main it is linked against korautils.dll and run under Wine (it must exit
    with 0), and a ```text block right after it (blank lines between at
    most) must be exactly what it prints on standard output. A block with
    includes and no main is compiled only.
  - A block without #include is a run of statements: it is compiled as the
    body of a function, after #include <korautils.h>, #include <stdio.h> and
    using namespace TCommon;
  - Blocks are compiled as a user of the release compiles them: the mingw
    g++ given, its own defaults (so __USE_MINGW_ANSI_STDIO=1 in C++, where a
    caller's printf family follows C99), -Wall -Wextra -Werror, and linked
    as the README says. A narrow printf given a wide string fails through
    -Wformat. The wide printf family is not checked by the compiler, so this
    script refuses an unsized %s, %S, %c or %C in the format of a caller's
    wprintf, fwprintf, swprintf ... (write %ls and %lc). The library's own
    formats (TString::Format, CTinyLog::WriteLog) follow the Microsoft
    runtime, where %s is wide, and are not touched by this rule.

  doc_blocks.py check PAGE --cxx G++ --include DIR --import-lib LIB --dll DLL
                      --wine-run SCRIPT --prefix WINEPREFIX --work DIR
  doc_blocks.py check --expect-faults ...   the checker's own test page
  doc_blocks.py extract PAGE N [--output]
      prints the page's N-th ```cpp block (1-based), or the ```text block after it
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

FENCE = re.compile(r"^(\s*)```\s*([A-Za-z0-9_+-]*)\s*$")
# In the checker's own test page only: the fault a block must be refused for.
EXPECT = re.compile(r'^<!-- expect fault: "(.*)" -->$')


def read_blocks(page):
    """The fenced blocks of a page: (kind, first content line number, text)."""
    blocks = []
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        kind = m.group(2).lower()
        start = i + 1
        j = start
        while j < len(lines) and not re.match(r"^\s*```\s*$", lines[j]):
            j += 1
        block = {"kind": kind, "line": start + 1, "text": "\n".join(lines[start:j]) + "\n",
                 "fence": i, "end": j}
        mark = EXPECT.match(lines[i - 1]) if i > 0 else None
        if mark:
            block["expect"] = mark.group(1)
        blocks.append(block)
        i = j + 1
    # The block right after a block, with blank lines only between them.
    for a, b in zip(blocks, blocks[1:]):
        between = lines[a["end"] + 1:b["fence"]]
        if all(not s.strip() for s in between):
            a["next"] = b
    return blocks


def cpp_blocks(page):
    return [b for b in read_blocks(page) if b["kind"] in ("cpp", "c++")]


def strip_comments_and_chars(code):
    """The code with comments blanked out (string literals kept)."""
    out = []
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if code.startswith("//", i):
            while i < n and code[i] != "\n":
                i += 1
        elif code.startswith("/*", i):
            j = code.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", code[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and code[j] != c:
                j += 2 if code[j] == "\\" else 1
            out.append(code[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


WIDE_PRINTF = re.compile(
    r"\b(wprintf|fwprintf|swprintf|vwprintf|vfwprintf|vswprintf|_snwprintf|snwprintf|"
    r"_vsnwprintf|_swprintf|__mingw_wprintf)\s*\(")
CONVERSION = re.compile(r"%([-+ #0]*)(\*|\d+)?(\.(\*|\d*))?(hh|h|ll|l|L|z|j|t|I64|I32|I|w)?([a-zA-Z%])")


def wide_format_faults(code):
    """Unsized %s, %S, %c, %C in the formats of a caller's wide printf calls."""
    faults = []
    code = strip_comments_and_chars(code)
    for m in WIDE_PRINTF.finditer(code):
        # The format is the first run of wide literals among the arguments.
        rest = code[m.end():]
        lit = re.search(r'L"((?:[^"\\]|\\.)*)"((?:\s*L"(?:[^"\\]|\\.)*")*)', rest)
        if not lit:
            continue
        fmt = lit.group(1) + "".join(re.findall(r'L"((?:[^"\\]|\\.)*)"', lit.group(2)))
        line = code.count("\n", 0, m.start())
        for c in CONVERSION.finditer(fmt):
            if c.group(6) in "sScC" and not c.group(5):
                faults.append((line, m.group(1), c.group(0)))
    return faults


def source_of(block, page_name):
    """The translation unit of a block, with #line pointing into the page."""
    text = block["text"]
    if re.search(r"^\s*#\s*include\b", text, re.M):
        return '#line %d "%s"\n%s' % (block["line"], page_name, text), "file"
    body = ("#include <korautils.h>\n#include <stdio.h>\nusing namespace TCommon;\n"
            "void DocBlockLine%d() {\n#line %d \"%s\"\n%s}\n"
            % (block["line"], block["line"], page_name, text))
    return body, "statements"


def has_main(text):
    return re.search(r"\bint\s+main\s*\(", strip_comments_and_chars(text)) is not None


def check_block(block, n, page_name, args):
    """The faults of one block (empty when it holds) and what it did."""
    faults = []
    for line, func, conv in wide_format_faults(block["text"]):
        faults.append("line %d: %s format with %s: under mingw g++ (__USE_MINGW_ANSI_STDIO=1) "
                      "a caller's wide printf reads it as narrow; write %s"
                      % (block["line"] + line, func, conv, conv[:-1] + "l" + conv[-1].lower()))
    source, form = source_of(block, page_name)
    stem = os.path.join(args.work, "block%d" % n)
    with open(stem + ".cpp", "w", encoding="utf-8") as f:
        f.write(source)
    flags = ["-Wall", "-Wextra", "-Werror", "-I", args.include]
    program = form == "file" and has_main(block["text"])
    if program:
        # The README's plain command line: the runtime goes in statically,
        # the import library by its path.
        cmd = [args.cxx] + flags + [stem + ".cpp", "-o", stem + ".exe", "-static", args.import_lib]
    else:
        cmd = [args.cxx] + flags + ["-c", stem + ".cpp", "-o", stem + ".o"]
    built = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if built.returncode != 0:
        return faults + ["does not compile:\n" + built.stdout], "compiled"
    if not program:
        return faults, "compiles (%s)" % form
    try:
        ran = subprocess.run(["sh", args.wine_run, "--prefix", args.prefix, stem + ".exe"],
                             cwd=args.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=300)
    except subprocess.TimeoutExpired:
        return faults + ["the program did not end within 300 s"], "ran"
    sys.stderr.write(ran.stderr.decode("utf-8", "replace"))
    out = ran.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")
    if ran.returncode != 0:
        return faults + ["the program exited with %d; it printed:\n%s" % (ran.returncode, out)], "ran"
    expected = block.get("next")
    if expected and expected["kind"] == "text":
        if out != expected["text"]:
            faults.append("the program printed:\n%s\nthe ```text block after it (line %d) says:\n%s"
                          % (out, expected["line"], expected["text"]))
        return faults, "runs and prints the block at line %d" % expected["line"]
    return faults, "runs"


def check(args):
    """Checks every C++ block of the page. With --expect-faults (the checker's
    own test page) a block marked with the fault it must show passes when it
    shows that fault, and an unmarked one when it has none."""
    page_name = os.path.relpath(args.page, args.root) if args.root else os.path.basename(args.page)
    blocks = cpp_blocks(args.page)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    shutil.copy(args.dll, args.work)
    wrong = 0
    for n, block in enumerate(blocks, 1):
        faults, did = check_block(block, n, page_name, args)
        where = "%s:%d" % (page_name, block["line"])
        want = block.get("expect") if args.expect_faults else None
        if want is not None:
            if any(want in f for f in faults):
                print("%s: refused as expected (%s)" % (where, want))
                continue
            wrong += 1
            print("%s: should be refused for \"%s\"; faults found: %s"
                  % (where, want, faults or "none"), file=sys.stderr)
            continue
        for f in faults:
            print("%s: %s" % (where, f), file=sys.stderr)
        if faults:
            wrong += 1
        else:
            print("%s: %s" % (where, did))
    print("%s: %d C++ block(s), %d with faults" % (page_name, len(blocks), wrong))
    return 1 if wrong else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("check")
    c.add_argument("page")
    c.add_argument("--root", help="folder the page's name in messages is relative to")
    c.add_argument("--expect-faults", action="store_true",
                   help="the page marks the faults its blocks must show")
    for opt in ("--cxx", "--include", "--import-lib", "--dll", "--wine-run", "--prefix", "--work"):
        c.add_argument(opt, required=True)
    e = sub.add_parser("extract")
    e.add_argument("page")
    e.add_argument("n", type=int)
    e.add_argument("--output", action="store_true", help="the ```text block after it")
    args = parser.parse_args()
    if args.command == "extract":
        blocks = cpp_blocks(args.page)
        if not 1 <= args.n <= len(blocks):
            print("doc_blocks: %s has no C++ block %d" % (args.page, args.n), file=sys.stderr)
            return 1
        block = blocks[args.n - 1]
        if args.output:
            block = block.get("next")
            if not block or block["kind"] != "text":
                print("doc_blocks: %s: no ```text block after C++ block %d" % (args.page, args.n),
                      file=sys.stderr)
                return 1
        sys.stdout.write(block["text"])
        return 0
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
