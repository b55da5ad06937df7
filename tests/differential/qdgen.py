"""Generates random qd programs for the differential run.

A program is built from fragments, each of which exercises one area of the
language: argument references and list recursion through shift, quoting
and changed delimiters, redefinition of a macro while it runs, builtin
references passed through argument lists, the string, regular-expression,
arithmetic and format builtins, diversions (up to the size at which they
move to temporary files), wrap-up text, qdexit in the middle of the input,
shell commands that share standard input, locations, messages, tracing,
frozen files and raw bytes. The generator keeps track of the delimiters it
has set, so that the text it writes after a changequote or changecom is
still mostly well formed, and it bounds every recursion it writes; programs
that loop all the same are cut off by the time limit of the runner.

Everything is a str whose characters stand for bytes (latin-1), so that
NUL, high bytes and multi-byte delimiters can appear anywhere.
"""

import random
import re

BUILTINS = [
    '__file__', '__line__', '__program__', 'builtin', 'changecom', 'changequote',
    'debugmode', 'debugfile', 'decr', 'define', 'defn', 'divert', 'divnum', 'dnl',
    'dumpdef', 'errprint', 'esyscmd', 'eval', 'format', 'ifdef', 'ifelse', 'include',
    'incr', 'index', 'indir', 'len', 'qdexit', 'qdwrap', 'maketemp', 'mkstemp',
    'patsubst', 'popdef', 'pushdef', 'regexp', 'shift', 'sinclude', 'substr', 'syscmd',
    'sysval', 'traceoff', 'traceon', 'translit', 'undefine', 'undivert',
]
_BUILTIN_WORD = re.compile(r'(?<![A-Za-z0-9_])(' + '|'.join(
    sorted((re.escape(b) for b in BUILTINS), key=len, reverse=True)) + r')(?![A-Za-z0-9_])')

# Option sets; each program gets none, one or two of them.
OPTION_SETS = [
    [], ['-daeq', '-t', '@TRACED@'], ['-daeqx', '-l', '10'], ['-s'], ['-E'], ['-G'], ['-P'],
    ['-dV'], ['-i'], ['-Q'], ['-L', '50'], ['--debugfile=dbg'],
    # A few more that reach the same areas from other sides.
    ['-E', '-E'], ['-dc'], ['-s', '-di'], ['--warn-macro-sequence'], ['-L', '8'], ['-dfl', '-t', '@TRACED@'],
]
_OPTION_WEIGHTS = [24, 8, 6, 7, 6, 6, 6, 5, 3, 4, 4, 5, 2, 2, 2, 2, 2, 2]

# Quote delimiter pairs: defaults, brackets, multi-byte, UTF-8 guillemets,
# identical ones, ones that start with a letter (never recognised), parens,
# high bytes, and empty ones that switch quoting off.
QUOTE_PAIRS = [
    ('`', "'"), ('[', ']'), ('<<', '>>'), ('{{', '}}'), ('\xc2\xab', '\xc2\xbb'), ('|', '|'),
    ('[[', ']]'), ('(', ')'), ('q<', '>q'), ('\xff', '\xfe'), ('<!--', '-->'), ('"', '"'),
    ('', ''), ('', ']'), ('[', ''), ('`', "''"), ('%%', '%%'), (',', ';'), ('$', '$'),
]
COMMENT_PAIRS = [
    ('#', '\n'), ('/*', '*/'), ('//', '\n'), ('rem', '\n'), ('%', '%'), ('', ''), ('#', ''),
    ('<<', '>>'), ('\xc2\xa7', '\n'), ('@@', '@@'), ('(*', '*)'), ('!', ''),
]

WORDS = ['a', 'b', 'c', 'foo', 'bar', 'x y', '1', '2', '10', '-3', '0', '', ' lead',
         'trail ', 'hello world', 'A_b', '9z', 'ab\ncd', 'abc', 'xyz', '  ', 'mm']
TEXT_WORDS = ['the', 'quick', 'brown', 'fox', 'jumps', 'over', 'lazy', 'dog', 'x', 'y',
              '42', '-', '=', ';', '.', ':', '?', '*', '+', '/', '&', '~', '^']
SHELL_COMMANDS = [
    'echo hi', 'cat', 'head -n 1', 'printf "len(abc)"', 'exit 3', 'printf "a\\000b"',
    'true', 'false', 'qd_no_such_command_x 2>/dev/null', 'echo err >&2', 'printf "divert(1)x"',
    'wc -c', 'read l; echo "got $l"', 'sed -n 2p', 'echo "$((6*7))"', 'ls',
    'printf "%s\\n" one two', 'cat >/dev/null', 'printf "changequote([,])"', 'echo "a,b)"',
    'printf "\\377\\200"', 'exit 255', 'head -c 5',
]
REGEXES = ['a', '[aeiou]', '\\(.\\)\\(.\\)', '^', '$', 'x*', '\\w+', '\\<', '\\b', '[^ ]+',
           '\\(', 'a\\|b', '.', '', '\\(a\\)?b*', '^l', 'o$', '\\s+', '[a-c]+', '\\Bo',
           '\\`a', "o\\'", '\\(\\w\\)\\1', '[', 'b\\{2\\}', 'a+b', '\\W', '\\(x\\)*', '\xe9+']
TEMPLATES = ['\\&', '[\\1]', '\\2\\1', '\\0', '\\', '\\\\', '\\9', '<\\&>', 'X', '', '\\n',
             '(\\1,\\2)', '\\&\\&']
FORMATS = ['%d', '%5d', '%-5d|', '%05d', '%+d', '% d', '%x', '%X', '%#x', '%o', '%#o', '%c',
           '%3c', '%s', '%.3s', '%10s|', '%-4s|', '%e', '%f', '%.2f', '%g', '%a', '%E', '%G',
           '%%', '%*d', '%.*f', '%lx', '%ld', '%hhd', '%hx', "%'d", '%i', '%u', '%F',
           '%z', '%lld', '%hf', '%+x', '%#d', '%05s', '%.3c', '%ls', '%', 'plain ', '%.f']
FORMAT_ARGS = ['5', '-1', '255', '65', '0', '3.14159', '1234.5', '2147483648', '12abc', '',
               ' 7', 'inf', 'nan', '0x10', 'abc', '-42', '1e10', '321', '4', '-4', '65537']
DEBUG_FLAGS = ['', '+c', '-V', 'aeqx', 'V', '+f', 'bad!', '-a', 'tl', '+x', 'aeq', '+', 'e',
               'c', '-c', 'q']
EVAL_NUMBERS = ['0', '1', '2', '3', '7', '42', '100', '2147483647', '4294967296', '0x1F',
                '0b101', '017', '08', '0r36:zZ', '0r1:111', '0r37:1', '0x', '12abc', '0r2:101',
                '-2147483648', '65535', '0XfF', '0B11', '5']
EVAL_BINARY = ['+', '-', '*', '/', '%', '**', '<<', '>>', '<', '<=', '>', '>=', '==', '!=',
               '=', '&', '|', '^', '&&', '||']
EVAL_BAD = ['++', '+=', '--', '-=', '*=', '/=', '%=', '>>=', '<<=', '&=', '|=', '^=', '$', ')',
            '(', '@']

SPILL_CHUNK = 'spill-text-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOPQR\n'

TMP_PREFIX = 'qdtmp'
# The templates end in six or seven X: the name is the prefix, perhaps one X
# kept, and six random bytes, whatever text follows it.
_TMP_NAME = re.compile(rb'qdtmpX?[A-Za-z0-9]{6}')
_TMP_NAME_CUT = re.compile(rb'qdtmp[A-Za-z0-9]*(?=\.\.\.)')   # cut short in a trace line


def normalise_temp_names(data):
    """mkstemp and maketemp names made from the generator's templates."""
    return _TMP_NAME_CUT.sub(b'qdtmp@', _TMP_NAME.sub(b'qdtmp@@@@@@', data))


class Program:
    def __init__(self):
        self.files = []         # (name, bytes) created before the run
        self.stdin = b''
        self.steps = []         # argv lists, each without the leading "qd"
        self.options = []       # option words used, for the report
        self.mode = ''


class Gen:
    def __init__(self, rnd, prefix='', traditional=False, opt_words=()):
        self.r = rnd
        self.prefix = prefix
        self.trad = traditional
        self.lq, self.rq = '`', "'"
        self.bc, self.ec = '#', '\n'
        self.macros = []            # names of user macros defined so far
        self.lists = {}             # list-processing macros: kind -> (name, lq, rq)
        self.serial = 0
        self.aux = []               # (name, text) of files to include
        self.aux_serial = 0
        self.opt_words = opt_words

    # ----- small helpers -------------------------------------------------
    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def B(self, name):
        """A builtin's name as this run calls it (prefixed under -P, and now
        and then unprefixed so that the plain word shows up as text)."""
        if self.prefix and not self.chance(0.05):
            return self.prefix + name
        return name

    def bare(self, name):
        """A builtin's name without arguments, ended so that no name or
        parenthesis that follows can join it."""
        end = [' ', '\n']
        if self.quoting_works():
            end.append(self.q(''))
        return self.B(name) + self.pick(end)

    def sq(self, s):
        """s quoted, without the characters of the quotes themselves
        when they would end the string early."""
        if not self.quotes_safely(s):
            s = ''.join(c for c in s if c not in self.lq + self.rq)
        return self.q(s)

    def q(self, s):
        return self.lq + s + self.rq if self.lq else s

    def requote(self, template):
        """Turns a text written with the default quotes and plain builtin
        names into one for the current delimiters and builtin names."""
        t = template.replace('`', '\x01').replace("'", '\x02')
        t = _BUILTIN_WORD.sub(lambda m: self.prefix + m.group(1), t)
        return t.replace('\x01', self.lq).replace('\x02', self.rq)

    # Builtins whose first argument is a name: a blank after it would make
    # another name, and the macros the generator keeps track of would not
    # be the ones defined.
    NAMING = ('define', 'pushdef', 'popdef', 'undefine', 'defn', 'indir', 'builtin', 'ifdef',
              'traceon', 'traceoff', 'dumpdef', 'changequote', 'changecom')

    def call(self, name, args, builtin=True):
        n = self.B(name) if builtin else name
        if args is None:
            return n
        seps = [',', ', ', ',', ',\n  ']
        if not (builtin and name in self.NAMING):
            seps.append(' ,')
        return n + '(' + self.pick(seps).join(args) + ')'

    def new_name(self, stem='m'):
        self.serial += 1
        return '%s%d' % (stem, self.serial)

    def safe_bytes(self, n, allow_nul=True):
        """Random bytes that do not start a quote or comment by accident."""
        avoid = set()
        for d in (self.lq, self.bc):
            if d:
                avoid.add(d[0])
        avoid.update('()')
        out = []
        for _ in range(n):
            c = chr(self.r.randrange(0, 256))
            if c in avoid or (c == '\0' and not allow_nul):
                c = ' '
            out.append(c)
        return ''.join(out)

    def text(self):
        k = self.r.random()
        if k < 0.7:
            return ' '.join(self.pick(TEXT_WORDS) for _ in range(self.r.randint(1, 6)))
        if k < 0.8 and self.macros:
            return self.pick(self.macros) + ' '
        if k < 0.9:
            return self.safe_bytes(self.r.randint(1, 8))
        return "a'b c) d, e"

    # ----- arguments -----------------------------------------------------
    def atom(self, d=0):
        r = self.r
        k = r.random()
        if d >= 3:
            k *= 0.55
        if k < 0.30:
            return self.pick(WORDS)
        if k < 0.45:
            return self.q(self.pick(WORDS + ['a,b', '(x', 'y)', 'p(q)', ' sp ']))
        if k < 0.50:
            return self.deep_quote(r.randint(2, 5))
        if k < 0.55:
            return '(' + self.atom(d + 1) + ',' + self.atom(d + 1) + ')'
        return self.nested_call(d + 1)

    def deep_quote(self, n):
        s = self.pick(WORDS)
        for _ in range(n):
            s = self.q(s + self.pick(['', ',', ' ', 'x']))
        return s

    def nested_call(self, d):
        r = self.r
        options = [
            lambda: self.call('len', [self.atom(d)]),
            lambda: self.call('substr', [self.q(self.pick(['hello', 'abcdef', ''])),
                                         self.pick(['0', '1', '2', '-1', '', 'x', ' 1', '5']),
                                         self.pick(['1', '3', '0', '100', '-2', ''])][:r.randint(1, 3)]),
            lambda: self.call('index', [self.atom(d), self.pick(['a', 'b', '', 'lo'])]),
            lambda: self.call('translit', [self.atom(d), self.pick(['a-z', 'abc', 'o', '-']),
                                           self.pick(['A-Z', 'xyz', '', '_'])]),
            lambda: self.call('eval', [self.eval_arg()]),
            lambda: self.call('incr', [self.pick(['1', '-1', '2147483647', '', 'x'])]),
            lambda: self.call('decr', [self.pick(['1', '0', '-2147483648', '9'])]),
            lambda: self.ifelse(d),
            lambda: self.call('shift', [self.atom(d) for _ in range(r.randint(1, 4))]),
            lambda: self.call('defn', [self.q(self.pick(BUILTINS + self.macros))]),
            lambda: self.call('format', [self.sq(self.pick(FORMATS)), self.pick(FORMAT_ARGS)]),
            lambda: self.call('regexp', [self.q('hello world'), self.sq(self.pick(REGEXES))]),
            lambda: self.call('patsubst', [self.q('a b  c'), self.sq(self.pick(REGEXES)),
                                           self.sq(self.pick(TEMPLATES))]),
            lambda: self.bare('__line__'),
            lambda: self.bare('divnum'),
            lambda: self.call('ifdef', [self.q(self.pick(self.macros + ['nope', 'len'])),
                                        self.q('yes'), self.q('no')]),
            lambda: self.call('indir', [self.q(self.pick(self.macros + ['len', 'nope'])),
                                        self.atom(d)]),
            lambda: self.call('builtin', [self.q(self.pick(['len', 'eval', 'nope', 'index'])),
                                          self.atom(d)]),
        ]
        if self.macros:
            options += [lambda: self.call_macro(d)] * 4
        return self.pick(options)()

    def call_macro(self, d=0):
        name = self.pick(self.macros)
        k = self.r.random()
        if k < 0.15:
            return name
        if k < 0.22:
            return name + '()'
        return self.call(name, [self.atom(d + 1) for _ in range(self.r.randint(1, 5))],
                         builtin=False)

    def ifelse(self, d=0):
        n = self.r.choice([1, 2, 3, 4, 5, 6, 7, 8, 10])
        args = []
        for i in range(n):
            if i % 3 == 1 and args and self.chance(0.5):
                args.append(args[-1])          # make the comparison succeed now and then
            else:
                args.append(self.atom(d + 1))
        return self.call('ifelse', args)

    # ----- expressions ---------------------------------------------------
    def eval_arg(self):
        """An expression as an argument of eval; one with unbalanced
        parentheses or a comma is quoted, so that it does not run the
        argument list on to the end of the input."""
        e = self.expr()
        if (e.count('(') != e.count(')') or ',' in e or self.chance(0.2)
                or (self.bc and self.bc[0] in e)):
            return self.sq(e)
        return e

    def expr(self, d=0):
        r = self.r
        if d > 3 or r.random() < 0.3:
            s = self.pick(EVAL_NUMBERS) if r.random() < 0.5 else str(r.randint(-50, 300))
            if r.random() < 0.05:
                s = self.pick(EVAL_BAD)
            return s
        k = r.random()
        if k < 0.15:
            return self.pick(['-', '+', '~', '!', '- ', '!!']) + self.expr(d + 1)
        if k < 0.27:
            return '(' + self.expr(d + 1) + self.pick([')', ')', ')', ''])
        op = self.pick(EVAL_BINARY)
        if r.random() < 0.03:
            op = self.pick(EVAL_BAD)
        right = str(r.randint(-1, 9)) if op == '**' else self.expr(d + 1)
        sp = self.pick(['', ' ', ' ', '\t'])
        return self.expr(d + 1) + sp + op + sp + right

    # ----- macro bodies --------------------------------------------------
    def body(self, depth=0):
        r = self.r
        pieces = []
        for _ in range(r.randint(1, 6)):
            k = r.random()
            if k < 0.2:
                pieces.append(self.pick(['=', '^', ' ', '.', ':', 'x', '~', '+', '\n']))
            elif k < 0.45:
                # $0 is glued to a following letter: the macro's own name,
                # read again, would call it again without end, also inside
                # quotes once the quotes have changed.
                pieces.append('$' + self.pick(['0_', '1', '1', '2', '2', '3', '9', '10', '11', '12',
                                               '#', '*', '@', '@', '$1', '', 'x', '01']))
            elif k < 0.55 and depth < 2:
                pieces.append(self.q(self.body(depth + 1)))
            elif k < 0.85:
                pieces.append(self.pick([
                    self.call('len', ['$1']),
                    self.call('ifelse', ['$1', '$2', self.q('eq'), self.q('ne')]),
                    self.call('ifelse', [self.q('$#'), self.q('0'), self.q('none'), '$@']),
                    self.call('eval', ['$# * 2']),
                    self.call('shift', ['$@']),
                    self.call('shift', ['$*']),
                    self.call('translit', [self.q('$*'), 'a-c', 'A-C']),
                    self.call('index', [self.q('$*'), self.q(',')]),
                    self.call('substr', ['$1', '1']),
                    self.call('defn', [self.q('$0_')]),
                    self.call('incr', ['$#']),
                    self.call('format', [self.q('=%s^%s='), '$@']),
                    self.call('regexp', [self.q('$*'), self.q('\\(b\\)'), self.q('=\\1=')]),
                    self.B('__line__'),
                ]))
            elif self.macros:
                target = self.pick(self.macros)
                pieces.append(target + self.pick(['($@)', '($*)', '(' + self.q('$@') + ')',
                                                  '(' + self.B('shift') + '($@))', '($1)', ' ',
                                                  '()', '($2, $1)']))
            else:
                pieces.append(self.pick(TEXT_WORDS))
        return ''.join(pieces)

    # ----- fragments -----------------------------------------------------
    def f_define(self):
        name = self.new_name('m' if self.chance(0.8) else '_M')
        how = self.pick(['define', 'define', 'define', 'pushdef'])
        text = self.call(how, [self.q(name), self.q(self.body())])
        self.macros.append(name)
        calls = [self.call_macro() for _ in range(self.r.randint(1, 3))]
        return text + self.pick(['', '\n', self.B('dnl') + '\n']) + ' '.join(calls) + ' '

    LIST_TEMPLATES = {
        'rev': ["ifelse(`$#', `0', , `$#', `1', ``$1'', `$0(shift($@)),``$1''')"],
        'join': ["ifelse(`$#', `1', , `$#', `2', ``$2'', ``$2'`$1'$0(`$1', shift(shift($@)))')"],
        'cnt': ["ifelse(`$#', `0', `0', `$1', `', `0', `incr($0(shift($@)))')"],
        'last': ["ifelse(`$#', `1', ``$1'', `$0(shift($@))')"],
        'each': ["ifelse(`$#', `1', , `$#', `2', `$1(`$2')', `$1(`$2')`'$0(`$1', shift(shift($@)))')"],
        'nth': ["ifelse(eval(`$1' > 0 && `$1' < 50), 1, `$0(decr(`$1'), shift(shift($@)))', ``$2'')"],
        'fe': ["pushdef(`$1')@H@($@)popdef(`$1')",
               "ifelse(eval(`$#' < 3), 1, , `define(`$1', `$3')$2`'ifelse(`$#', `3', , `$0(`$1', `$2', shift(shift(shift($@))))')')"],
        'loop': ["pushdef(`$1', `$2')@H@(`$1', `$2', `$3', `$4')popdef(`$1')",
                 "$4`'ifelse(eval($1 < `$3' && $1 < 60), 1, `define(`$1', incr($1))$0(`$1', `$2', `$3', `$4')')"],
        'args': ["``$0_:$#:$1:$2:$3:$9:$10:$11:=$*=:=$@=''"],
        'wrapq': ["=$*=^$@^~$#~"],
        'deep': ["ifelse(eval(`$1' > 0 && `$1' < 100), 1, `@W@($0(decr(`$1'), `$2'))', `=$2=')"],
        'fwd': ["@T@($@)"],
        'fwd2': ["@T@(shift($@),`$1')"],
        'apply': ["ifelse(`$#', `0', , `$#', `1', `$1', `$1(shift($@))')"],
        'quoteall': ["ifelse(`$#', `0', , `$#', `1', ``$1'', ``$1',$0(shift($@))')"],
        # Leading arguments before the list they pass on, nested shifts.
        'join2': ["ifelse(`$#', `2', , `$#', `3', ``$3'', ``$3'`$1'`$2'$0(`$1', `$2', shift(shift(shift($@))))')"],
        'skip3': ["ifelse(eval(`$#' > 4), 1, `$0(`$1', shift(shift(shift(shift($@)))))', ``$#:$*'')"],
        'map2': ["ifelse(`$#', `1', , `$#', `2', `$1(`$2')', `$1(`$2')`,'$0(`$1', shift(shift($@)))')"],
        'rot': ["ifelse(`$#', `1', ``$1'', `$#', `0', , `$#', `2', ``$1'`$2'', ``$1'$0(shift(shift($@)), `$2')')"],
        'lead': ["@T@(`$1', `<', shift($@))"],
        'lead0': ["@T@(`x', `y', $@)"],
        'lead9': ["@T@(`1', `2', `3', `4', `5', `6', `7', `8', `9', shift(shift($@)))"],
        'relead': ["@H@(`$1', `$1', shift($@))",
                   "ifelse(`$#', `3', ``$3'', `$#', `2', , `$#', `1', , ``$3'$0(`$1', `$2', shift(shift(shift($@))))')"],
    }

    RECURSIVE = ('rev', 'join', 'cnt', 'last', 'each', 'nth', 'fe', 'loop', 'deep', 'quoteall',
                 'join2', 'skip3', 'map2', 'rot', 'relead')

    def define_list_macro(self, kind):
        """Defines a list macro of the given kind and returns the text."""
        tmpl = self.LIST_TEMPLATES[kind]
        name = self.new_name(kind)
        out = []
        helper = None
        if len(tmpl) == 2:
            helper = self.new_name('_' + kind)
            out.append(self.call('define', [self.q(helper), self.q(self.requote(tmpl[1]))]))
        main = tmpl[0]
        if helper:
            main = main.replace('@H@', helper)
        if '@W@' in main:
            w = self.new_name('w')
            out.append(self.call('define', [self.q(w), self.q('^$1^')]))
            main = main.replace('@W@', w)
        if '@T@' in main:
            target = self.lists['args'][0] if 'args' in self.lists else (
                self.pick(self.macros) if self.macros else 'len')
            main = main.replace('@T@', target)
        out.append(self.call(self.pick(['define', 'define', 'pushdef']),
                             [self.q(name), self.q(self.requote(main))]))
        self.lists[kind] = (name, self.lq, self.rq)
        if kind not in self.RECURSIVE:
            self.macros.append(name)
        return ''.join(out)

    def list_args(self, n):
        return [self.atom(2) if self.chance(0.3) else self.pick(WORDS) for _ in range(n)]

    def call_list_macro(self, kind, name):
        r = self.r
        n = r.randint(0, 8)
        if kind == 'join':
            args = [self.q(self.pick(['+', ', ', '', '=']))] + self.list_args(n)
        elif kind == 'join2':
            args = [self.q(self.pick(['+', ', ', '', '='])), self.q(self.pick(['-', '', '(,)']))] + \
                self.list_args(n)
        elif kind == 'map2':
            fn = self.pick(self.macros + ['len', 'incr'] if self.macros else ['len'])
            if fn in BUILTINS:
                fn = self.B(fn)
            args = [fn] + self.list_args(n)
        elif kind == 'each':
            fn = self.pick(self.macros + ['len', 'incr'] if self.macros else ['len'])
            if fn in BUILTINS:
                fn = self.B(fn)
            args = [fn] + self.list_args(n)
        elif kind == 'nth':
            args = [str(r.randint(0, 5))] + self.list_args(n)
        elif kind == 'fe':
            v = self.pick(['vv', 'elt', 'it_'])
            args = [self.q(v), self.q('=' + v + '=')] + self.list_args(n)
        elif kind == 'loop':
            v = self.pick(['ii', 'jj'])
            lo = r.randint(-2, 3)
            args = [self.q(v), str(lo), str(lo + r.randint(0, 6)), self.q(v + self.pick([',', ' ', '']))]
        elif kind == 'deep':
            args = [str(r.randint(0, 12 if '-L' not in self.opt_words else 70)), self.atom(2)]
        elif kind == 'apply':
            args = [self.pick(self.macros)] + self.list_args(n)
        else:
            args = self.list_args(n)
        if n == 0 and self.chance(0.3):
            return name
        return self.call(name, args, builtin=False)

    def f_lists(self):
        kind = self.pick(list(self.LIST_TEMPLATES))
        out = [self.define_list_macro(kind), '\n']
        out.append(self.list_call(kind))
        if self.chance(0.5):
            # Change the delimiters between the definition and the call.
            out.append(self.f_changequote() if self.chance(0.75) else self.f_changecom())
            out.append(self.list_call(kind))
            if self.chance(0.5):
                out.append(self.restore_quotes())
        return ' '.join(out)

    def f_call_lists(self):
        if not self.lists:
            return self.f_lists()
        return self.list_call(self.pick(list(self.lists)))

    def list_call(self, kind):
        """A call of the list macro of that kind. A recursive one whose body
        was written with other quotes than the current ones no longer
        protects its recursive call, which then runs while the arguments of
        its own test are collected, without end: it is called with the
        quotes of its definition restored first, unless a nesting limit
        stops the run."""
        name, lq, rq = self.lists[kind]
        pre = ''
        if kind in self.RECURSIVE and (lq, rq) != (self.lq, self.rq) and '-L' not in self.opt_words:
            if (lq, rq) == ('`', "'"):
                pre = self.bare('changequote')
                self.set_quotes(None, None)
            else:
                pre = self.change_quotes([lq, rq])
            if (lq, rq) != (self.lq, self.rq):
                return pre
        return pre + self.call_list_macro(kind, name)

    def set_quotes(self, lq, rq):
        if lq is None:
            lq, rq = '`', "'"
        elif rq is None or (lq and not rq):
            rq = "'"
        self.lq, self.rq = lq, rq

    def set_comment(self, bc, ec):
        if bc is None:
            bc, ec = '', ''
        elif ec is None or (bc and not ec):
            ec = '\n'
        self.bc, self.ec = bc, ec

    # ----- delimiters --------------------------------------------------
    def quoting_works(self):
        """Whether the current left quote can open a string at all: one that
        starts like a name, or like the comment delimiter, never does."""
        lq = self.lq
        if not lq or lq[0].isalnum() or lq[0] == '_':
            return False
        return not (self.bc and lq.startswith(self.bc[0]))

    def quotes_safely(self, s):
        """Whether q(s), read by the token reader, gives back exactly s."""
        if not self.quoting_works():
            return False
        lq, rq = self.lq, self.rq
        text = lq + s + rq
        pos, depth, got = len(lq), 1, []
        while pos < len(text):
            if text.startswith(rq, pos):
                depth -= 1
                if depth == 0:
                    return ''.join(got) == s and pos + len(rq) == len(text)
                got.append(rq)
                pos += len(rq)
            elif text.startswith(lq, pos):
                depth += 1
                got.append(lq)
                pos += len(lq)
            else:
                got.append(text[pos])
                pos += 1
        return False

    def raw_safely(self, s):
        """Whether s can stand unquoted as a whole argument."""
        if s == '' or s[0] in ' \t\n\r\v\f' or any(c in s for c in '(),$\0'):
            return False
        for d in (self.lq, self.bc):
            if d and d[0] in s:
                return False
        return not any(c.isalnum() or c == '_' for c in s)

    def delim_args(self, values):
        """The argument texts that pass values to changequote or changecom,
        or None when the current delimiters cannot carry them."""
        out = []
        for v in values:
            if v == '':
                out.append(self.pick(['', self.q('')]) if self.quoting_works() else '')
            elif self.quotes_safely(v):
                out.append(self.q(v))
            elif self.raw_safely(v):
                out.append(v)
            else:
                return None
        return out

    def change_quotes(self, values, extra=False):
        """Text that sets the quotes as changequote does with these argument
        values, going through the default quotes and then through [ and ]
        when the current quotes cannot carry the new ones."""
        name = self.B('changequote')
        out = ''
        for step in range(3):
            args = self.delim_args(values)
            if args is not None:
                break
            if step == 0:
                out += name + self.pick([' ', '\n', ' ' + self.B('dnl') + '\n'])
                self.set_quotes(None, None)
            elif step == 1:
                out += name + '(`[\',`]\')'
                self.set_quotes('[', ']')
            else:
                out += name + '([\x0e],[\x0f])'
                self.set_quotes('\x0e', '\x0f')
        if args is None:
            args = self.delim_args(values) or []
        if extra:
            args = args + ['extra']
        vals = list(values) + [None, None]
        self.set_quotes(vals[0], vals[1])
        return out + name + '(' + ','.join(args) + ')'

    def f_changequote(self):
        k = self.r.random()
        name = self.B('changequote')
        if k < 0.1:
            self.set_quotes(None, None)
            return name + ' '
        if k < 0.17:
            self.set_quotes('', None)
            return name + '()'
        lq, rq = self.pick(QUOTE_PAIRS)
        if k < 0.25:
            return self.change_quotes([lq])
        return self.change_quotes([lq, rq], extra=k > 0.95)

    def restore_quotes(self):
        # The bare name restores the default quotes, whatever they are now.
        self.set_quotes(None, None)
        return self.B('changequote') + self.pick([' ', '\n', ' ' + self.B('dnl') + '\n'])

    def f_changecom(self):
        k = self.r.random()
        name = self.B('changecom')
        if k < 0.15:
            self.set_comment(None, None)
            return name + ' '
        if k < 0.22:
            self.set_comment('', None)
            return name + '()'
        values = list(self.pick(COMMENT_PAIRS))
        if k < 0.3:
            values = values[:1]
        out = ''
        args = self.delim_args(values)
        if args is None:
            # Comments off first: then only the quotes can be in the way.
            out = name + ' '
            self.set_comment(None, None)
            args = self.delim_args(values)
            if args is None:
                return out
        vals = values + [None, None]
        self.set_comment(vals[0], vals[1])
        return out + name + '(' + ','.join(args) + ')'

    def f_quoting(self):
        r = self.r
        out = []
        if not self.quoting_works():
            # Quotes that a comment delimiter or a name swallows would make
            # this text run on to the end of the input.
            out.append(self.restore_quotes())
        for _ in range(r.randint(1, 4)):
            k = r.random()
            if k < 0.3:
                out.append(self.deep_quote(r.randint(1, 6)))
            elif k < 0.45:
                out.append(self.q(''))
            elif k < 0.55:
                out.append(self.rq + ' stray right quote')
            elif k < 0.7 and self.macros:
                out.append(self.q(self.pick(self.macros)) + ' ' + self.q(self.q(self.pick(self.macros))))
            elif k < 0.8 and self.comments_clean():
                out.append(self.q('not ' + self.bc + ' a comment') + ' ' + self.bc + ' comment ' +
                           self.q('x') + ' ' + self.pick(self.macros or ['len']) + self.ec)
            elif k < 0.9:
                # A left quote of several bytes that only starts, and quotes
                # inside arguments.
                part = self.lq[:1] + 'x ' if len(self.lq) > 1 else ''
                out.append(part + self.call('len', [self.q('a' + self.q(',') + 'b')]))
            else:
                out.append(self.change_quotes(['[', ']']) + '[x[y]z]' + self.restore_quotes())
        return ' '.join(out)

    def f_redefine(self):
        """Macros that undefine, pop or redefine themselves while they run."""
        r = self.r
        n = self.new_name('self')
        variants = [
            self.call('define', [self.q(n), self.q(self.call('undefine', [self.q(n)]) + 'gone $1')]) +
            self.call(n, ['a'], False) + ' ' + self.call(n, ['b'], False),
            self.call('pushdef', [self.q(n), self.q('P1')]) +
            self.call('pushdef', [self.q(n), self.q('P2 ' + self.call('popdef', [self.q(n)]) + n)]) +
            n + ' ' + n + ' ' + n,
            self.call('define', [self.q(n), self.q(self.call('define', [self.q(n), self.q('second')]) +
                                                    'first:$1')]) + n + ' ' + n + ' ' + n,
            self.call('define', [self.q(n), self.q('body=$1=')]) +
            self.call(n, [self.call('undefine', [self.q(n)]) + 'x'], False) + ' ' + n,
            self.call('define', [self.q(n), self.q('old=$@=')]) +
            self.call(n, [self.call('pushdef', [self.q(n), self.q('new')]) + 'x', 'y'], False) +
            n + self.call('popdef', [self.q(n)]) + n,
            self.call('define', [self.q(n), self.q('=$1=')]) +
            self.call('indir', [self.q(n), self.call('popdef', [self.q(n)]) + 'z']) + n,
            self.call('pushdef', [self.q(n), self.q('A')]) + self.call('pushdef', [self.q(n), self.q('B')]) +
            self.call('pushdef', [self.q(n), self.q('C')]) + n +
            self.call('popdef', [self.q(n)]) + n + self.call('undefine', [self.q(n)]) + n,
            self.call('define', [self.q(n), self.q(self.call('popdef', [self.q(n)]) +
                                                    self.call('pushdef', [self.q(n), self.q('again')]) + '$0:$1')]) +
            n + ' ' + n,
            self.call('define', [self.q(n), self.call('defn', [self.q(n)])]) + 'undef:' + n,
            self.call('define', [self.q(n), self.q('x')]) + self.call('traceon', [self.q(n)]) +
            n + self.call('undefine', [self.q(n)]) + n + self.call('define', [self.q(n), self.q('y')]) + n +
            self.call('traceoff', [self.q(n)]),
        ]
        # Not called again later: their bodies name themselves in quotes,
        # which stop protecting the name once the quotes have changed.
        return self.pick(variants)

    def f_defn(self):
        """defn of builtins travelling through argument lists."""
        r = self.r
        n = self.new_name('b')
        bi = self.pick(['len', 'eval', 'define', 'divnum', 'index', 'ifelse', 'shift',
                        'dnl', 'incr', 'substr', 'translit', 'format', 'undefine', 'changequote'])
        d = self.call('defn', [self.q(bi)])
        variants = [
            self.call('define', [self.q(n), d]) + self.call(n, [self.atom(1), self.atom(1)], False),
            self.call('pushdef', [self.q(n), d]) + n + self.call(n, [], False) + self.call('popdef', [self.q(n)]),
            self.call('indir', [self.q('define'), self.q(n), d]) + self.call(n, [self.q('abc')], False),
            self.call('builtin', [self.q('define'), self.q(n), d]) + self.call(n, [self.q('xyz'), 'y'], False),
            (self.call(self.pick(self.macros), [d, 'x'], False) if self.macros else d) + 'after',
            self.call('defn', [self.q(bi), self.q(self.pick(self.macros or ['nope']))]),
            self.call('define', [self.q(n), d + 'trailing']) + self.call('dumpdef', [self.q(n)]),
            self.call('define', [self.q(n), 'lead' + d]) + self.call('dumpdef', [self.q(n)]),
            self.call('define', [d, self.q('x')]),
            self.call('ifelse', [d, '', self.q('empty'), self.q('nonempty')]),
            self.call('define', [self.q(n), d]) + self.call('define', [self.q(n + 'c'), self.call('defn', [self.q(n)])]) +
            self.call('dumpdef', [self.q(n), self.q(n + 'c')]),
            d,
            self.call('indir', [self.q(self.pick(self.macros + ['define'])), d, d]),
        ]
        if bi in ('dnl', 'changequote'):
            # A copy of a builtin that changes the quotes or skips input
            # is not called with made-up arguments, here or later.
            return self.pick(variants[4:])
        if bi != 'undefine':
            self.macros.append(n)
        return self.pick(variants)

    def f_append(self):
        """A list built by appending to a definition with defn of the same
        name, guarded by ifdef or not, with define or pushdef; defn results
        kept or still on the input while the name is popped, undefined or
        traced."""
        r = self.r
        name = self.new_name('l')
        add = self.new_name('add')
        how = self.pick(['define', 'define', 'pushdef'])
        sep = self.pick([',', ',', '', ' ', '(,)', '`x\''])
        grow = "%s(`%s', defn(`%s')`%s'`$1')" % (how, name, name, sep)
        if self.chance(0.5):
            body = "ifdef(`%s', `%s', `%s(`%s', `$1')')" % (name, grow, how, name)
            out = []
        else:
            body = grow
            out = [self.call('define', [self.q(name), self.q(self.pick(WORDS))])]
        out.append(self.call('define', [self.q(add), self.q(self.requote(body))]))
        if self.chance(0.3):
            out.append(self.call('traceon', [self.q(name), self.q(add)]))
        keep = self.new_name('k')

        def item():
            return self.sq(self.pick(WORDS + TEXT_WORDS))

        steps = []

        # Appends written out in place: nested in the argument of another
        # append, beside a defn result kept in an excess argument, through
        # copies of define and defn, indir, with a NUL byte, with a list
        # forwarded by $@, and with the name redefined or undefined while
        # its defn result is being read.
        part = sep if "`" not in sep else ','
        cdef = self.new_name('def')
        cdefn = self.new_name('dfn')
        fwd = self.new_name('fw')
        out.append(self.call('define', [self.q(cdef), self.call('defn', [self.q(self.B(how))])]))
        out.append(self.call('define', [self.q(cdefn), self.call('defn', [self.q(self.B('defn'))])]))
        out.append(self.call('define', [self.q(fwd), self.q('$@')]))

        def grown(extra=''):
            return self.call('defn', [self.q(name)]) + extra + self.q(part) + item()

        steps += [
            lambda: self.call(how, [self.q(name), grown(self.call(how, [self.q(name), grown()]))]),
            lambda: self.call(how, [self.q(keep), self.call('defn', [self.q(name)]),
                                    self.call(how, [self.q(name), grown()])]) + keep,
            lambda: self.call(cdef, [self.q(name), self.call(cdefn, [self.q(name)], False) +
                                     self.q(part) + item()], False),
            lambda: self.call(how, [self.q(name), grown() + self.q('a\x00b')]),
            lambda: self.call(how, [self.q(name), grown() + self.call(fwd, [item(), item()], False)]),
            lambda: self.call(how, [self.q(name), grown(self.call('undefine', [self.q(name)]))]),
            lambda: self.call(how, [self.q(name), grown(self.call('define', [self.q(name), item()]))]),
            lambda: self.call('indir', [self.q(how), self.q(name), grown()]),
            lambda: self.call(how, [self.q(keep), grown()]) + self.call(add, [item()], False) + keep,
        ] if self.chance(0.6) else []
        steps = [
            lambda: self.call(add, [item()], False),
            lambda: self.call(add, [item()], False) + self.call(add, [item()], False),
            lambda: self.call('define', [self.q(keep), self.call('defn', [self.q(name)])]),
            lambda: self.call('define', [self.q(keep), self.call('defn', [self.q(name)]) +
                                         self.call('popdef', [self.q(name)]) + self.q('+')]),
            lambda: self.call('define', [self.q(keep), self.call('defn', [self.q(name)]) +
                                         self.call('undefine', [self.q(name)]) + self.q('-')]),
            lambda: self.call('pushdef', [self.q(name), self.call('defn', [self.q(name)]) +
                                          self.q(sep) + item()]),
            lambda: self.call('popdef', [self.q(name)]),
            lambda: self.call('len', [self.call('defn', [self.q(name)])]),
            lambda: self.call('len', [name]),
            lambda: keep,
            lambda: self.call('dumpdef', [self.q(name)]),
            lambda: self.call(self.pick(['ifelse', 'index']),
                              [self.call('defn', [self.q(name)]), self.q(''), self.q('e'), self.q('n')]),
        ] + steps
        out += [self.pick(steps)() for _ in range(r.randint(2, 14))]
        if self.chance(0.5):
            out.append(self.call('defn', [self.q(name)]))
        out.append(self.call('traceoff', [self.q(name), self.q(add)]))
        return self.pick(['', '\n']).join(out)

    def f_indir(self):
        r = self.r
        variants = [
            self.call('indir', [self.q(self.pick(self.macros + ['len', 'nosuch'])), self.atom(1), self.atom(1)]),
            self.call('indir', [self.q('')]),
            self.call('define', [self.q(''), self.q('empty-named $1')]) + self.call('indir', [self.q(''), 'arg']),
            self.call('define', [self.q('a b\xff'), self.q('odd name')]) + self.call('indir', [self.q('a b\xff')]),
            self.call('builtin', [self.q(self.pick(['len', 'ifelse', 'nosuch', 'define', 'shift'])),
                                  self.atom(1), self.atom(1)]),
            self.call('builtin', [self.call('defn', [self.q('len')])]),
            self.call('indir', [self.call('defn', [self.q('len')]), 'x']),
            self.call('indir', [self.q('indir'), self.q('len'), self.q('abc')]),
            self.call('builtin', [self.q('indir'), self.q('eval'), self.q('1+2')]),
            self.call('indir', [self.q('define'), self.q('viaindir'), self.q('=$1=')]) + 'viaindir(7)',
        ]
        return self.pick(variants)

    def f_ifelse(self):
        return self.ifelse()

    def f_dnl_comment(self):
        r = self.r
        out = []
        for _ in range(r.randint(1, 3)):
            k = r.random()
            if k < 0.3:
                out.append(self.B('dnl') + ' rest of line ' + self.pick(self.macros or ['len']) + '\n')
            elif k < 0.45:
                out.append(self.call('dnl', ['x']) + 'gone\n')
            elif k < 0.6 and self.macros:
                out.append(self.call(self.pick(self.macros), ['a ' + self.B('dnl') + ' skipped\n b'], False))
            elif k < 0.8 and self.comments_clean():
                out.append(self.bc + ' comment with ' + self.pick(self.macros or ['len']) + '(' + self.ec)
            else:
                out.append(self.B('dnl') + '\n')
        return ''.join(out)

    def f_strings(self):
        r = self.r
        subj = self.q(self.pick(['hello world', 'abcabc', 'a-b-c', 'line1\nline2', '', 'aaa',
                                 'x\xe9y\xff', 'Hello, World', 'a b  c']))
        lists = ['a-z', 'A-Z', 'abc', 'c-a', 'z-x', '-', 'a-', '-a', 'l', 'lo', 'aba', 'xy-',
                 'a-c-e', '\x80-\x90', ' -~', '', 'a-a']
        variants = [
            lambda: self.call('translit', [subj, self.q(self.pick(lists)), self.q(self.pick(lists))]),
            lambda: self.call('translit', [subj, self.q(self.pick(lists))]),
            lambda: self.call('patsubst', [subj, self.sq(self.pick(REGEXES)), self.sq(self.pick(TEMPLATES))]),
            lambda: self.call('patsubst', [subj, self.sq(self.pick(REGEXES))]),
            lambda: self.call('regexp', [subj, self.sq(self.pick(REGEXES)), self.sq(self.pick(TEMPLATES))]),
            lambda: self.call('regexp', [subj, self.sq(self.pick(REGEXES))]),
            lambda: self.call('index', [subj, self.q(self.pick(['o', 'l', 'ca', '', 'zz', 'b']))]),
            lambda: self.call('substr', [subj, self.pick(['0', '1', '2', '-1', '', 'x', ' 1', '5', '100']),
                                         self.pick(['1', '3', '0', '100', '-2', '', '2147483647'])]),
            lambda: self.call('len', [subj]),
            lambda: self.call('len', []),
            lambda: self.call('index', [subj]),
            lambda: self.call('substr', [subj]),
            lambda: self.call('regexp', [subj]),
            lambda: self.call('len', [subj, 'b']),
        ]
        return ' '.join(self.pick(variants)() for _ in range(r.randint(1, 4)))

    def f_eval(self):
        r = self.r
        out = []
        for _ in range(r.randint(1, 4)):
            k = r.random()
            if k < 0.6:
                args = [self.eval_arg()]
                if r.random() < 0.35:
                    args.append(self.pick(['', '2', '8', '16', '36', '1', '37', '0', 'x', '10']))
                    if r.random() < 0.5:
                        args.append(self.pick(['', '0', '3', '10', '-1', '1']))
                out.append(self.call('eval', args))
            elif k < 0.8:
                out.append(self.call(self.pick(['incr', 'decr']),
                                     [self.pick(['5', '0', '-1', '2147483647', '-2147483648', '', 'x', ' 3', '3 '])]))
            else:
                out.append(self.call('eval', [self.call('len', [self.q('abc')]) + '*' +
                                              self.call('incr', ['2'])]))
        return ' '.join(out)

    def f_format(self):
        r = self.r
        fmt = ''.join(self.pick(FORMATS) for _ in range(r.randint(1, 4)))
        args = [self.pick(FORMAT_ARGS) for _ in range(r.randint(0, 5))]
        return self.call('format', [self.q(fmt)] + args)

    def f_divert(self):
        r = self.r
        out = []
        for _ in range(r.randint(1, 6)):
            k = r.random()
            if k < 0.35:
                out.append(self.call('divert', [self.pick(['0', '1', '2', '3', '-1', '9', '-7'])]) +
                           self.text())
            elif k < 0.5:
                out.append(self.call('undivert', [self.pick(['1', '2', '3', '0', '', ' 1', 'x', '9'])
                                                  for _ in range(r.randint(1, 2))]))
            elif k < 0.6:
                out.append(self.bare('undivert'))
            elif k < 0.75:
                out.append(self.bare('divnum'))
            elif k < 0.8:
                out.append(self.bare('divert'))
            elif k < 0.85 and self.aux:
                out.append(self.call('undivert', [self.q(self.pick(self.aux)[0])]))
            else:
                out.append(self.call('divert', [self.pick(['', 'x', '1, 2'])]))
        return ''.join(out)

    def f_spill(self):
        """Diversions big enough to move to temporary files."""
        r = self.r
        dbl = self.new_name('dbl')
        out = [self.call('define', [self.q(dbl), self.q('$1$1')])]
        for _ in range(r.randint(1, 3)):
            depth = r.randint(9, 14)          # 2^depth chunks of 70 bytes
            inner = self.q(SPILL_CHUNK)
            for _ in range(depth):
                inner = dbl + '(' + inner + ')'
            out.append(self.call('divert', [str(r.randint(1, 5))]) + inner)
            if r.random() < 0.4:
                out.append(self.call('divert', [str(r.randint(1, 5))]) + 'small' +
                           self.call('undivert', [str(r.randint(1, 5))]))
        out.append(self.call('divert', ['0']))
        listing = 'ls "$TMPDIR"/qd-*/ 2>/dev/null'
        if r.random() < 0.6:
            # Which diversions went to files: the names inside the one
            # temporary directory of the run do not depend on chance.
            pre, cmd = self.shell_command(listing)
            out.append(pre + self.call('syscmd', [cmd]))
        if r.random() < 0.5:
            out.append(self.call('undivert', [str(r.randint(1, 5)) for _ in range(r.randint(1, 3))]))
            if r.random() < 0.5:
                pre, cmd = self.shell_command(listing)
                out.append(pre + self.call('syscmd', [cmd]))
        return ''.join(out)

    def f_wrap(self):
        r = self.r
        variants = [
            lambda: self.call('qdwrap', [self.q('wrapped ' + self.call('len', [self.q('abc')]) + '\n')]),
            lambda: self.call('qdwrap', [self.q(self.call('qdwrap', [self.q(self.q('inner wrap'))]))]),
            lambda: self.call('qdwrap', [self.q('a'), self.q('b'), self.q('c')]),
            lambda: self.call('qdwrap', [self.q(self.call('divert', ['1']) + 'wrapped-div' +
                                                self.call('divert', ['0']))]),
            lambda: self.call('qdwrap', [self.q(self.B('__line__') + ':' + self.B('__file__') + '\n')]),
            lambda: self.call('qdwrap', []),
            lambda: self.call('qdwrap', [self.q(self.pick(self.macros or ['nope']) + '(w)')]),
            lambda: self.call('qdwrap', [self.q(self.B('dnl'))]),
        ]
        return self.pick(variants)()

    def f_exit(self):
        return self.B('qdexit') + self.pick([' ', '(0)', '(1)', '(3)', '(256)', '(-1)', '(x)', '()',
                                             '(2, 3)', '(42)'])

    def shell_command(self, command):
        """(text to put first, argument) for a shell command: a command
        that lost characters to the quotes could be anything, for instance
        one that runs in the background and writes when it likes, so the
        default quotes are set first when the current ones cannot carry it."""
        if self.quotes_safely(command):
            return '', self.q(command)
        pre = self.restore_quotes()
        return pre, self.q(command)

    def f_sys(self):
        r = self.r
        pre, cmd = self.shell_command(self.pick(SHELL_COMMANDS))
        k = r.random()
        if k < 0.4:
            s = self.call('syscmd', [cmd])
        elif k < 0.8:
            s = self.call('esyscmd', [cmd])
            if 'changequote' in cmd and not self.trad:
                # The command's output is read again and sets the quotes.
                self.set_quotes('[', ']')
        elif k < 0.9:
            s = self.call(self.pick(['syscmd', 'esyscmd']), [])
        else:
            s = self.call('divert', ['1']) + self.call('syscmd', [cmd]) + 'div' + self.call('divert', ['0'])
        if r.random() < 0.6:
            s += self.bare('sysval')
        return pre + s

    def f_location(self):
        r = self.r
        variants = [
            lambda: self.B('__line__') + ':' + self.B('__file__'),
            lambda: self.call(self.pick(self.macros), ['\n' + self.B('__line__'), '\n\n' + self.B('__line__')], False)
            if self.macros else self.B('__line__'),
            lambda: self.B('__program__'),
            lambda: self.call('errprint', [self.q('at '), self.B('__line__'), self.q('\n')]),
            lambda: self.call('__line__', ['x']),
            lambda: self.call('define', [self.q('here'), self.q(self.B('__line__'))]) + '\n\nhere',
        ]
        return self.pick(variants)()

    def f_errprint(self):
        args = [self.q(self.pick(['message', 'a', '\n', 'x\xff', ''])) for _ in range(self.r.randint(0, 3))]
        if self.chance(0.5):
            args.append(self.q('\n'))
        return self.call('errprint', args)

    def f_trace(self):
        r = self.r
        name = self.pick(self.macros) if self.macros else 'len'
        variants = [
            lambda: self.call('traceon', [self.q(name)]) + self.call_macro() if self.macros else self.bare('traceon'),
            lambda: self.B('traceon') + ' ' + self.f_strings() + ' ' + self.bare('traceoff'),
            lambda: self.call('traceoff', [self.q(name)]),
            lambda: self.call('traceon', [self.q('undefined_yet')]) +
            self.call('define', [self.q('undefined_yet'), self.q('now')]) + 'undefined_yet',
            lambda: self.call('debugmode', [self.q(self.pick(DEBUG_FLAGS))]),
            lambda: self.bare('debugmode'),
            lambda: self.call('debugfile', [self.q(self.pick(['dbg', 'dbg2', '', 'nodir/dbg']))]),
            lambda: self.bare('debugfile'),
            lambda: self.call('dumpdef', [self.q(n) for n in r.sample(self.macros, min(len(self.macros), 3))]
                              + ([self.q('nosuch')] if r.random() < 0.3 else [])),
            lambda: self.bare('dumpdef') if r.random() < 0.3 else self.call('dumpdef', [self.q('len')]),
            lambda: self.call('traceon', [self.q(name), self.q('len'), self.q('eval')]) +
            self.call('len', [self.q('abcdefghijklmnop')]) + self.call('eval', ['1+1']) +
            self.call('traceoff', [self.q('len')]),
        ]
        return self.pick(variants)()

    def f_include(self):
        r = self.r
        k = r.random()
        if k < 0.6:
            self.aux_serial += 1
            name = 'inc%d.qd' % self.aux_serial
            # The call is read with the delimiters of now; the file's text
            # is read right after it, and what it changes holds after the
            # call.
            call = self.call(self.pick(['include', 'sinclude', 'include']), [self.q(name)])
            content = ' '.join(self.fragment(small=True) for _ in range(r.randint(1, 3)))
            if r.random() < 0.2:
                content += self.pick(['\n', '', self.lq + ' open quote runs on'])
            self.aux.append((name, content))
            return call
        if k < 0.75:
            return self.call('sinclude', [self.q('missing.qd')])
        if k < 0.85:
            return self.call('include', [self.q(self.pick(['missing.qd', '', 'sub']))])
        if self.aux:
            return self.call('undivert', [self.q(self.pick(self.aux)[0])])
        return self.call('include', [self.q('missing.qd')])

    def f_mkstemp(self):
        t = TMP_PREFIX + 'X' * self.r.choice([0, 2, 6, 7])
        if self.trad:
            # maketemp under -G puts the process id into the name.
            return self.call('mkstemp', [self.q(t)])
        k = self.r.random()
        if k < 0.1:
            return self.call('mkstemp', [self.q('nodir/' + t)])
        return self.call(self.pick(['mkstemp', 'maketemp']), [self.q(t)])

    def f_bytes(self):
        r = self.r
        k = r.random()
        if k < 0.4:
            return self.q(self.safe_bytes(r.randint(1, 20)))
        if k < 0.6:
            return self.safe_bytes(r.randint(1, 12))
        if k < 0.8:
            return self.call('len', [self.q(self.safe_bytes(r.randint(1, 10)))])
        if self.macros:
            return self.call(self.pick(self.macros), [self.q(self.safe_bytes(5)), self.safe_bytes(3, False)], False)
        return '\0\xff\x80'

    def f_args(self):
        """$@ and friends forwarded through several macros."""
        a = self.new_name('fa')
        b = self.new_name('fb')
        self.macros += [a, b]
        body_b = self.pick(["=$#^$1^$2^$*^$@=", "`$0_'", "~$10~", "shift($@)", "$*$#"])
        body_a = self.pick(["B($@)", "B($*)", "B(`$@')", "B(shift($@))", "B($@,$@)", "B(`$*')",
                            "ifelse($#, 0, `B', `B($@)')"]).replace('B', b)
        return (self.call('define', [self.q(b), self.q(self.requote(body_b))]) +
                self.call('define', [self.q(a), self.q(self.requote(body_a))]) +
                self.call(a, self.list_args(self.r.randint(0, 5)), False) + ' ' +
                self.call(a, [self.q('x,y'), self.q(self.q('z'))], False))

    def f_nesting(self):
        """Calls nested inside the arguments of calls."""
        s = self.atom(0)
        for _ in range(self.r.randint(1, 5)):
            s = self.pick([
                lambda: self.call('len', [s]),
                lambda: self.call('ifelse', [s, self.atom(2), self.q('same'), self.q('diff')]),
                lambda: self.call('translit', [s, 'a-z', 'A-Z']),
                lambda: (self.call(self.pick(self.macros), [s, self.atom(2)], False) if self.macros else s),
                lambda: self.call('shift', ['x', s]),
            ])()
        return s

    def fragment(self, small=False):
        table = [
            (10, self.f_define), (10, self.f_lists), (5, self.f_call_lists), (6, self.f_args),
            (6, self.f_nesting), (6, self.f_quoting), (5, self.f_changequote), (3, self.f_changecom),
            (5, self.f_redefine), (5, self.f_defn), (4, self.f_indir), (4, self.f_ifelse),
            (4, self.f_dnl_comment), (5, self.f_strings), (5, self.f_eval), (3, self.f_format),
            (5, self.f_divert), (3, self.f_wrap), (4, self.f_sys), (3, self.f_location),
            (2, self.f_errprint), (4, self.f_trace), (3, self.f_include), (1, self.f_mkstemp),
            (3, self.f_bytes), (4, self.f_append), (4, lambda: self.text()),
        ]
        if small:
            table = [t for t in table if t[1] not in (self.f_include,)]
        total = sum(w for w, _ in table)
        x = self.r.random() * total
        fn = table[-1][1]
        for w, f in table:
            x -= w
            if x < 0:
                fn = f
                break
        defining = (self.f_define, self.f_lists, self.f_redefine, self.f_defn, self.f_args,
                    self.f_indir, self.f_location, self.f_trace, self.f_spill, self.f_append)
        if fn in defining and not self.quotes_nest():
            # Bodies written with quotes that do not nest lose the quotes
            # that keep $0 and recursive calls from running at once, and
            # then loop without end; such macros get the default quotes.
            return self.restore_quotes() + fn()
        return fn()

    def comments_clean(self):
        """Whether a comment can be written that ends where it seems to:
        its delimiters share no character with the quotes."""
        if not self.bc or not self.ec or not self.quoting_works():
            return False
        return not any(c in self.lq + self.rq for c in self.bc + self.ec)

    def quotes_nest(self):
        lq, rq = self.lq, self.rq
        if not self.quoting_works() or lq == rq or lq.startswith(rq) or rq.startswith(lq):
            return False
        return not any(c in lq + rq for c in '$,()#')

    def program(self, target=None):
        r = self.r
        if target is None:
            target = self.pick([200, 400, 700, 1000, 1500, 2500, 4000])
        parts = []
        size = 0
        while size < target:
            frag = self.fragment()
            parts.append(frag)
            parts.append(self.pick(['\n', '\n', ' ', ' ' + self.B('dnl') + '\n', '\n\n']))
            size += len(frag) + 1
        if r.random() < 0.03:
            parts.insert(r.randrange(len(parts) + 1), self.f_spill())
        if r.random() < 0.06:
            parts.insert(r.randrange(len(parts) + 1), self.f_exit())
        text = ''.join(parts)
        if r.random() < 0.1 and text.endswith('\n'):
            text = text[:-1]
        return text


def _choose_options(r):
    n = r.choice([0, 1, 1, 1, 1, 2, 2])
    sets = []
    for _ in range(n):
        s = r.choices(OPTION_SETS, weights=_OPTION_WEIGHTS)[0]
        if s and s not in sets:
            sets.append(s)
    words = [w for s in sets for w in s]
    return words


def frozen_file(g):
    """A hand-written frozen file, mostly well formed."""
    r = g.r
    recs = ['# hand-made\n', 'V1\n']
    if r.random() < 0.05:
        recs[1] = r.choice(['V2\n', 'V0\n', 'Vx\n', 'V1 \n'])
    for _ in range(r.randint(1, 6)):
        k = r.random()
        if k < 0.15:
            lq, rq = r.choice(QUOTE_PAIRS[:8])
            recs.append('Q%d,%d\n%s%s\n' % (len(lq), len(rq), lq, rq))
        elif k < 0.25:
            bc, ec = r.choice(COMMENT_PAIRS[:4])
            recs.append('C%d,%d\n%s%s\n' % (len(bc), len(ec), bc, ec))
        elif k < 0.55:
            name = r.choice(['fz', 'fy', 'len', 'm1'])
            text = r.choice(['frozen $1', 'multi\nline', '', '$#:$@'])
            recs.append('T%d,%d\n%s%s\n' % (len(name), len(text), name, text))
        elif k < 0.75:
            name = r.choice(['fdef', 'define', 'fl', 'dnl'])
            bi = r.choice(['define', 'len', 'dnl', 'nosuch', 'eval', 'divert', 'ifelse'])
            recs.append('F%d,%d\n%s%s\n' % (len(name), len(bi), name, bi))
        elif k < 0.9:
            n = r.choice([1, 2, -1, 0])
            text = r.choice(['div text\n', '', 'x'])
            recs.append('D%d,%d\n%s\n' % (n, len(text), text))
        else:
            recs.append(r.choice(['T3,5\nab', ' T1,1\nab\n', 'X1,1\nab\n', 'T99999999999,1\n',
                                  'D-2147483648,0\n\n', 'T01,01\nab\n']))
    if r.random() < 0.8:
        recs.append('# End of frozen state file\n')
    return ''.join(recs)


def generate(seed, index):
    """The program number index of the run with the given seed."""
    r = random.Random('qd-differential/%s/%d' % (seed, index))
    words = _choose_options(r)
    prefix = 'qd_' if '-P' in words else ''
    trad = '-G' in words
    traced = r.choice(['m1', 'm2', 'len', 'define', 'rev3'])
    words = [traced if w == '@TRACED@' else w for w in words]
    g = Gen(r, prefix, trad, words)
    prog = Program()
    prog.options = words
    mode = r.choices(['file', 'stdin', 'file+stdin', 'two files', 'frozen', 'reload'],
                     weights=[62, 10, 10, 6, 9, 3])[0]
    prog.mode = mode
    enc = lambda s: s.encode('latin-1')
    main = g.program()
    filler = 'line one\nline two\nlen(stdin)\nthird line\n'
    if mode == 'file':
        prog.steps = [words + ['prog.qd']]
        files = [('prog.qd', main)]
        prog.stdin = enc(filler)
    elif mode == 'stdin':
        prog.steps = [words + r.choice([[], ['-']])]
        files = []
        prog.stdin = enc(main)
    elif mode == 'file+stdin':
        second = g.program(r.choice([100, 300, 600]))
        prog.steps = [words + ['prog.qd', '-']]
        files = [('prog.qd', main)]
        prog.stdin = enc(second)
    elif mode == 'two files':
        second = g.program(r.choice([100, 300, 600]))
        middle = r.choice([[], ['-D', 'm1=defined on the command line'], ['-U', 'm1'], ['-s'],
                           ['--debugfile=dbg3'], ['-t', 'len']])
        prog.steps = [words + ['prog.qd'] + middle + ['prog2.qd']]
        files = [('prog.qd', main), ('prog2.qd', second)]
        prog.stdin = enc(filler)
    elif mode == 'frozen':
        second = g.program(r.choice([200, 500, 1000]))
        prog.steps = [words + ['-F', 'state.qdf', 'prog.qd'],
                      words + ['-R', 'state.qdf', 'prog2.qd']]
        if r.random() < 0.3:
            prog.steps.append(words + ['-R', 'state.qdf', '-F', 'state2.qdf', 'prog2.qd'])
        files = [('prog.qd', main), ('prog2.qd', second)]
        prog.stdin = enc(filler)
    else:  # reload a hand-made frozen file
        prog.steps = [words + ['-R', 'hand.qdf', 'prog.qd']]
        files = [('prog.qd', main), ('hand.qdf', frozen_file(g))]
        prog.stdin = enc(filler)
    for name, text in g.aux:
        files.append((name, text))
    prog.files = [(n, enc(t)) for n, t in files]
    return prog
