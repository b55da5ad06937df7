#!/usr/bin/env python3
"""Seeds the fuzz corpora from the case tables in tests/cases.

    fuzz/seed.py [--build BUILD] [OUTDIR]

writes OUTDIR/TARGET/<sha1> for every target (default OUTDIR: fuzz/corpus).
With --build, the fuzz binaries of that build directory merge the candidates
first (libFuzzer's -merge=1), so only seeds that add coverage are kept:

  processor   the standard input and the input files of every case, behind
              the option byte of fuzz/processor.cpp worked out from the
              case's command line (with the reread or sync-line check)
  frozen      the frozen files among the case files and expected files
  eval        the arguments of eval calls: expression, radix, width
  format      the arguments of format calls
  substitute  subject, pattern and template of regexp and patsubst calls
  ranges      the arguments of translit calls

Arguments are cut out of the case texts with the default quotes and no
expansion, so a seed is only as exact as the call it came from; the fuzzer
does the rest. Fields are separated by NUL bytes, as the targets expect.
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_SEED = 8192

# The cases that move diversions to temporary files feed generated input
# files of half a megabyte; these processor seeds reach the same paths with
# a macro that doubles its text, once plainly, once under -s and once
# frozen with -F.
BIG = ("define(`d',`$1$1')define(`s',`d(d(d(d(d(d(d(d(d(d(d(d(d(d("
       "`0123456789abcdef0123456789abcdef$1'))))))))))))))')dnl\n")
EXTRA_PROCESSOR_SEEDS = [
    "\0" + BIG + "divert(1)s(a)divert(4)undivert(1)divert(2)abc undivert(4)divert(-1)undivert(2)"
    "divert(3)s(b)divert(5)s(c)divert(3)x divert(1)s(d)divert(6)y divert(5)z divert(0)undivert(5)"
    "divnum\n",
    "\4" + BIG + "include(`a')divert(2)s(x)\ninclude(`inc')\ndivert(1)one\ntwo\ndivert(0)undivert(2)"
    "undivert(1)\n",
    "\20" + BIG + "changequote([,])divert(1)s(a)divert(2)s(b)divert(1)[x]divert(3)",
]


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != '\\' or i + 1 >= len(text):
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n == 'n':
            out.append('\n')
        elif n == 't':
            out.append('\t')
        elif n == '\\':
            out.append('\\')
        elif n == 'x' and i + 3 < len(text):
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 2
        else:
            out.append('\\' + n)
        i += 2
    return ''.join(out)


def parse_cases(path):
    """The cases of one table, as lists of (kind, arg, text), read the way
    tests/case_runner.cpp reads them."""
    cases, cur = [], None

    def close(section):
        if section is None:
            return
        kind, arg, lines, flags = section
        text = ''.join(lines)
        if 'noeol' in flags and text.endswith('\n'):
            text = text[:-1]
        if 'esc' in flags:
            text = unescape(text)
        cases[-1].append((kind, arg, text))

    with open(path, encoding='latin-1') as f:
        for line in f.read().split('\n')[:-1]:
            if line.startswith('=== '):
                if cur is not None:
                    text = ''.join(cur[2])
                    if text == '\n' or text.endswith('\n\n'):
                        cur[2][-1] = cur[2][-1][:-1]
                close(cur)
                cur = None
                cases.append([])
                continue
            if line.startswith('--- ') and cases:
                close(cur)
                words = line[4:].split()
                flags = [w for w in words[1:] if w in ('noeol', 'esc')]
                args = [w for w in words[1:] if w not in ('noeol', 'esc')]
                cur = (words[0], args[0] if args else '', [], flags)
                continue
            if cur is not None:
                cur[2].append(line + '\n')
    close(cur)
    return cases


def option_byte(cmd):
    """The option byte of fuzz/processor.cpp closest to a case command."""
    words = cmd.split()
    byte = 0
    if '-G' in words or '--traditional' in words:
        byte |= 1
    if '-P' in words or '--prefix-builtins' in words:
        byte |= 2
    if '-s' in words or '--synclines' in words:
        byte |= 4
    byte |= 8  # the reread check, or under -s the sync-line check
    if '-F' in words or any(w.startswith('--freeze-state') for w in words):
        byte |= 16
    debug = [w for w in words if w.startswith('-d') or w.startswith('--debug=')]
    if debug:
        byte |= 64 if any('V' in w or 't' in w for w in debug) else 32
    if any(w.startswith('--warn-macro-sequence') or w.startswith('-H') or w == '-Q'
           for w in words):
        byte |= 128
    return byte


def call_arguments(text, name):
    """The arguments of every call name(...) in text, split at the commas
    outside quotes and nested parentheses, one level of quotes removed and
    leading blanks dropped."""
    calls = []
    for m in re.finditer(r'(?<![A-Za-z0-9_])' + name + r'\(', text):
        i, depth, quote, args, cur = m.end(), 0, 0, [], []
        while i < len(text):
            c = text[i]
            if c == '`':
                if quote:
                    cur.append(c)
                quote += 1
            elif c == "'" and quote:
                quote -= 1
                if quote:
                    cur.append(c)
            elif quote:
                cur.append(c)
            elif c == '(':
                depth += 1
                cur.append(c)
            elif c == ')' and depth:
                depth -= 1
                cur.append(c)
            elif c in ',)' and not depth:
                args.append(''.join(cur).lstrip(' \t\n'))
                cur = []
                if c == ')':
                    calls.append(args)
                    break
            else:
                cur.append(c)
            i += 1
    return calls


def is_frozen(text):
    return text.startswith('# This is a frozen') or text.startswith('V1\n')


def write_seeds(d, texts):
    os.makedirs(d, exist_ok=True)
    for text in sorted(texts):
        data = text.encode('latin-1')
        if not data or len(data) > MAX_SEED:
            continue
        with open(os.path.join(d, hashlib.sha1(data).hexdigest()), 'wb') as f:
            f.write(data)


def main():
    args = sys.argv[1:]
    build = None
    if args[:1] == ['--build']:
        build, args = args[1], args[2:]
    outdir = args[0] if args else os.path.join(ROOT, 'fuzz', 'corpus')
    seeds = {t: set() for t in ('processor', 'frozen', 'eval', 'format', 'substitute', 'ranges')}
    casedir = os.path.join(ROOT, 'tests', 'cases')
    for table in sorted(os.listdir(casedir)):
        if not table.endswith('.case'):
            continue
        for case in parse_cases(os.path.join(casedir, table)):
            cmd = next((text for kind, _, text in case if kind == 'cmd'), 'qd')
            texts = []
            for kind, arg, text in case:
                if kind in ('file', 'expect-file') and is_frozen(text):
                    seeds['frozen'].add(text)
                elif kind == 'stdin' and text:
                    texts.append(text)
                elif kind == 'file' and not re.search(r'\.(sh|awk|txt|lst)$', arg):
                    texts.append(text)
            for text in texts:
                seeds['processor'].add(chr(option_byte(cmd)) + text)
                for args in call_arguments(text, 'eval'):
                    seeds['eval'].add('\0'.join(args[:3]))
                for args in call_arguments(text, 'format'):
                    seeds['format'].add('\0'.join(args))
                for name in ('regexp', 'patsubst'):
                    for args in call_arguments(text, name):
                        seeds['substitute'].add('\0'.join((args + ['', '', ''])[:3]))
                for args in call_arguments(text, 'translit'):
                    seeds['ranges'].add('\0'.join(args[:3]))
    seeds['processor'].update(EXTRA_PROCESSOR_SEEDS)
    for target, texts in seeds.items():
        d = os.path.join(outdir, target)
        if build is None:
            write_seeds(d, texts)
        else:
            with tempfile.TemporaryDirectory() as tmp:
                candidates = os.path.join(tmp, 'candidates')
                write_seeds(candidates, texts)
                os.makedirs(d, exist_ok=True)
                env = dict(os.environ, TMPDIR=tmp)
                subprocess.run([os.path.join(build, 'fuzz', 'fuzz_' + target), '-merge=1',
                                '-close_fd_mask=3', '-max_len=%d' % MAX_SEED, d, candidates],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=True)
        print('%s: %d seeds from %d candidates' % (target, len(os.listdir(d)), len(texts)))


if __name__ == '__main__':
    main()
