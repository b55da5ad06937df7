"""Reads the case tables of tests/cases the way tests/case_runner.cpp does.

A table holds cases that start with "=== NAME"; each case is made of
sections introduced by "--- KIND [ARG] [FLAGS]" (FLAGS: noeol, esc). The
rules below follow the runner exactly, so that a case gives the differential
run the same command, files and standard input as it gets in the test suite.
"""


def unescape(s):
    """Interprets \\n, \\t, \\\\ and \\xHH as the case runner does."""
    out = []
    i = 0
    n = len(s)
    while i < n:
        c = s[i]
        if c != '\\' or i + 1 >= n:
            out.append(c)
            i += 1
            continue
        i += 1
        c = s[i]
        if c == 'n':
            out.append('\n')
        elif c == 't':
            out.append('\t')
        elif c == '\\':
            out.append('\\')
        elif c == 'x':
            if i + 2 < n:
                out.append(chr(_strtol16(s[i + 1:i + 3]) & 0xff))
                i += 2
        else:
            out.append('\\')
            out.append(c)
        i += 1
    return ''.join(out)


def _strtol16(text):
    """strtol(text, 0, 16) for the two characters after \\x."""
    t = text.lstrip(' \t\n\v\f\r')
    sign = 1
    if t[:1] in ('+', '-'):
        sign = -1 if t[0] == '-' else 1
        t = t[1:]
    value = 0
    for ch in t:
        d = '0123456789abcdef'.find(ch.lower())
        if d < 0:
            break
        value = value * 16 + d
    return sign * value


class Section:
    def __init__(self, kind, arg):
        self.kind = kind
        self.arg = arg
        self.text = ''


class Case:
    def __init__(self, name, table, index):
        self.name = name
        self.table = table      # file name of the table, e.g. "divert.case"
        self.index = index      # position of the case in its table, from 1
        self.sections = []
        self.source = ''        # the lines of the case as written

    def get(self, kind):
        return [s for s in self.sections if s.kind == kind]


def parse(data, table):
    """Returns the cases of one table; data is the file's text (latin-1)."""
    cases = []
    lines = data.split('\n')
    if data.endswith('\n'):
        lines.pop()
    cur = None
    flags = {'noeol': False, 'esc': False}

    def close_section():
        nonlocal cur
        if cur is None:
            return
        if flags['noeol'] and cur.text.endswith('\n'):
            cur.text = cur.text[:-1]
        if flags['esc']:
            cur.text = unescape(cur.text)
        cur = None

    for line in lines:
        if cases:
            cases[-1].source += line + '\n'
        if line.startswith('=== '):
            # One empty line before the next case separates the cases.
            if cur is not None and (cur.text == '\n' or cur.text.endswith('\n\n')):
                cur.text = cur.text[:-1]
            close_section()
            cases.append(Case(line[4:], table, len(cases) + 1))
            cases[-1].source = line + '\n'
            continue
        if line.startswith('--- ') and cases:
            close_section()
            words = line[4:].split()
            kind = words[0] if words else ''
            arg = ''
            flags['noeol'] = flags['esc'] = False
            for w in words[1:]:
                if w == 'noeol':
                    flags['noeol'] = True
                elif w == 'esc':
                    flags['esc'] = True
                elif not arg:
                    arg = w
            cases[-1].sections.append(Section(kind, arg))
            cur = cases[-1].sections[-1]
            continue
        if cur is not None:
            cur.text += line + '\n'
    close_section()
    return cases
