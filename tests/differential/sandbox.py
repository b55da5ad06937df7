"""Runs one command under one qd binary in a scratch directory of its own,
collects what it left behind, and compares two such runs.

Every run gets a fresh directory holding the files of its program, with
TMPDIR pointing at a directory inside it, QDPATH unset, LC_ALL=C and "qd" on
PATH resolving to the binary under test through a symbolic link. The runs of
the two binaries use directories whose paths have the same length, so that
anything that depends on the length of a path behaves alike, and the path
itself is replaced by a fixed token before anything is compared.
"""

import os
import re
import shutil
import signal
import stat
import subprocess

SCRATCH_TOKEN = b'@SCRATCH@'
META = '.case'                      # holds stdin, stdout, stderr and tmp
META_STREAMS = ('stdin', 'stdout', 'stderr')


class Result:
    """What one run produced, after normalisation."""

    def __init__(self):
        self.status = None          # exit status, 128+N for signal N
        self.timed_out = False
        self.stdout = b''
        self.stderr = b''
        self.files = {}             # relative path -> bytes, or a kind marker
        self.modes = {}             # relative path -> permission bits
        self.steps = []             # exit status of each step of the run
        self.step_ends = []         # (status or 'timeout', end of its stderr) per step
        self._stderr_seen = 0
        self.seconds = 0.0

    def outcome_class(self):
        """For a run that ended because it reached a limit rather than by
        the program's own doing (the time limit, the size of the C stack,
        the memory limit), which limit and in which step; else None. Where
        exactly such a run stops varies from run to run."""
        for n, (status, tail) in enumerate(self.step_ends):
            what = None
            if status == 'timeout':
                what = 'timeout'
            elif status == 1 and tail.endswith(b': stack overflow\n'):
                what = 'stack overflow'
            elif status == 1 and tail.endswith(b': memory exhausted\n'):
                what = 'memory exhausted'
            if what:
                return what if n == 0 else '%s in step %d' % (what, n + 1)
        return None

    def end_step(self, status, timed_out, stderr_path):
        """Notes how a step ended, with the last bytes of its standard error."""
        with open(stderr_path, 'rb') as f:
            f.seek(self._stderr_seen)
            tail = f.read()[-200:]
            self._stderr_seen = f.tell()
        self.step_ends.append(('timeout' if timed_out else status, tail))


def make_env(bin_dir, scratch):
    env = dict(os.environ)
    env.pop('QDPATH', None)
    env['PATH'] = bin_dir + ':' + os.environ.get('PATH', '/usr/bin:/bin')
    env['TMPDIR'] = os.path.join(scratch, META, 'tmp')
    env['CASEDIR'] = scratch
    env['LC_ALL'] = 'C'
    for var in ('ASAN_OPTIONS', 'UBSAN_OPTIONS'):
        env.pop(var, None)
    return env


def prepare(scratch, files, stdin_bytes):
    """Creates the scratch directory with its files and standard input."""
    os.makedirs(os.path.join(scratch, META, 'tmp'))
    for name, data in files:
        path = os.path.join(scratch, name)
        parent = os.path.dirname(path)
        if parent:
            os.makedirs(parent, exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
    with open(os.path.join(scratch, META, 'stdin'), 'wb') as f:
        f.write(stdin_bytes)
    for name in ('stdout', 'stderr'):
        open(os.path.join(scratch, META, name), 'wb').close()


def run_step(bin_dir, scratch, command, timeout, limits=None, shell=False, env_extra=None):
    """Runs one command; standard output and error go to the ends of the
    files of the scratch directory's meta directory (opened for writing at
    their end, not for appending, as a shell redirection would open them).
    Returns (status, timed_out)."""
    meta = os.path.join(scratch, META)
    env = make_env(bin_dir, scratch)
    env.update(env_extra or {})
    if shell:
        argv = ['/bin/sh', '-c', command]
    elif limits:
        # The limits are set by a shell that then becomes qd, so that no
        # Python code runs between fork and exec in this threaded program.
        cpu, memory, size = limits
        argv = ['/bin/sh', '-c', 'ulimit -t %d && ulimit -v %d && ulimit -f %d && exec qd "$@"'
                % (cpu, memory // 1024, size // 512), 'sh'] + list(command[1:])
    else:
        argv = list(command)
    executable = '/bin/sh' if argv[0] == '/bin/sh' else os.path.join(bin_dir, 'qd')
    with open(os.path.join(meta, 'stdin'), 'rb') as fin, \
            open(os.path.join(meta, 'stdout'), 'r+b') as fout, \
            open(os.path.join(meta, 'stderr'), 'r+b') as ferr:
        fout.seek(0, os.SEEK_END)
        ferr.seek(0, os.SEEK_END)
        proc = subprocess.Popen(argv, executable=executable, cwd=scratch, env=env,
                                stdin=fin, stdout=fout, stderr=ferr, close_fds=True,
                                start_new_session=True)
        timed_out = False
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            _kill_group(proc.pid)
            proc.wait()
        # Children a command left running in the background go too.
        _kill_group(proc.pid)
    rc = proc.returncode
    status = rc if rc >= 0 else 128 - rc
    return status, timed_out


def _kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def collect(scratch, result):
    """Reads the streams and every file left in the scratch directory."""
    meta = os.path.join(scratch, META)
    with open(os.path.join(meta, 'stdout'), 'rb') as f:
        result.stdout = f.read()
    with open(os.path.join(meta, 'stderr'), 'rb') as f:
        result.stderr = f.read()
    files = {}
    modes = {}
    for dirpath, dirnames, filenames in os.walk(scratch):
        rel_dir = os.path.relpath(dirpath, scratch)
        for d in list(dirnames):
            full = os.path.join(dirpath, d)
            rel = os.path.normpath(os.path.join(rel_dir, d))
            if os.path.islink(full):
                files[rel] = b'<symlink> ' + os.fsencode(os.readlink(full))
                dirnames.remove(d)
            else:
                # Make unreadable directories readable so that their
                # contents can be compared and removed later.
                try:
                    os.chmod(full, 0o700)
                except OSError:
                    pass
                files[rel + '/'] = b'<dir>'
        for name in filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.normpath(os.path.join(rel_dir, name))
            if rel_dir == META and name in META_STREAMS:
                continue
            if os.path.islink(full):
                files[rel] = b'<symlink> ' + os.fsencode(os.readlink(full))
                continue
            try:
                mode = os.lstat(full).st_mode
            except OSError:
                continue
            modes[rel] = stat.S_IMODE(mode)
            if stat.S_ISREG(mode):
                try:
                    with open(full, 'rb') as f:
                        files[rel] = f.read()
                except OSError as e:
                    files[rel] = b'<unreadable> ' + str(e.errno).encode()
            elif stat.S_ISFIFO(mode):
                files[rel] = b'<fifo>'
            elif stat.S_ISSOCK(mode):
                files[rel] = b'<socket>'
            else:
                files[rel] = b'<special>'
    result.files = files
    result.modes = modes


def normalise(result, scratch, binary=None):
    """Replaces the scratch directory's path by a fixed token everywhere,
    and the contents of a copy of the binary under test (binary, its
    bytes) by a token, since the two binaries differ by design."""
    path = os.fsencode(scratch)
    result.stdout = result.stdout.replace(path, SCRATCH_TOKEN)
    result.stderr = result.stderr.replace(path, SCRATCH_TOKEN)
    result.files = {k: (b'<copy of the qd under test>' if binary is not None and v == binary
                        else v.replace(path, SCRATCH_TOKEN))
                    for k, v in result.files.items()}


# Names made by mkstemp and mkdtemp end in six random characters in place of
# the template's XXXXXX; they are the one thing two faithful runs of the same
# program may legitimately disagree on.
_RANDOM_TAIL = re.compile(r'^(.*?)([A-Za-z0-9]{6})(/?)$')


def pair_random_names(a, b):
    """Finds names left in a's scratch directory but not in b's (and the
    other way round) that differ only in six trailing letters or digits, as
    files made from one template by mkstemp or mkdtemp do, and replaces
    each pair by one token in both results, in names and in all contents."""
    only_a = sorted(set(a.files) - set(b.files))
    only_b = sorted(set(b.files) - set(a.files))
    if not only_a or not only_b:
        return

    def groups(names):
        g = {}
        for n in names:
            head, base = os.path.split(n.rstrip('/'))
            m = _RANDOM_TAIL.match(base + ('/' if n.endswith('/') else ''))
            if not m:
                continue
            key = (head, m.group(1), m.group(3))
            g.setdefault(key, []).append((n, base))
        return g

    ga, gb = groups(only_a), groups(only_b)
    map_a, map_b = {}, {}
    serial = 0
    for key in sorted(set(ga) & set(gb)):
        for (na, ba), (nb, bb) in zip(ga[key], gb[key]):
            serial += 1
            token = '%s@RANDOM%d@' % (key[1], serial)
            map_a[ba] = token
            map_b[bb] = token
    if not map_a:
        return
    _rename(a, map_a)
    _rename(b, map_b)


def _rename(result, mapping):
    pairs = sorted(((k.encode('latin-1'), v.encode('latin-1')) for k, v in mapping.items()),
                   key=lambda kv: -len(kv[0]))

    def fix(data):
        for old, new in pairs:
            data = data.replace(old, new)
        return data

    def fix_name(name):
        parts = name.split('/')
        return '/'.join(mapping.get(p, p) for p in parts)

    result.stdout = fix(result.stdout)
    result.stderr = fix(result.stderr)
    result.files = {fix_name(k): fix(v) for k, v in result.files.items()}
    result.modes = {fix_name(k): v for k, v in result.modes.items()}


def compare(a, b, limits=False):
    """Returns a list of (what, detail) for every way a and b differ. With
    limits, two runs that both reached a limit count as the same, whatever
    they wrote."""
    ca, cb = a.outcome_class(), b.outcome_class()
    if limits and ca and cb:
        # Both ran into a limit: where exactly each stopped depends on the
        # limit, not on the program, so nothing more is compared. Different
        # limits (a timeout against a stack overflow, say) are told apart
        # by the caller as a note, not as a difference.
        return []
    diffs = []
    if a.timed_out != b.timed_out:
        diffs.append(('timeout', 'old %s, new %s' % ('timed out' if a.timed_out else 'finished',
                                                    'timed out' if b.timed_out else 'finished')))
    if a.status != b.status:
        diffs.append(('status', 'old %s, new %s' % (a.status, b.status)))
    if a.steps != b.steps and a.status == b.status:
        diffs.append(('steps', 'old %s, new %s' % (a.steps, b.steps)))
    if a.stdout != b.stdout:
        diffs.append(('stdout', ''))
    if a.stderr != b.stderr:
        diffs.append(('stderr', ''))
    for name in sorted(set(a.files) | set(b.files)):
        if name not in b.files:
            diffs.append(('file', name + ' left only by old'))
        elif name not in a.files:
            diffs.append(('file', name + ' left only by new'))
        elif a.files[name] != b.files[name]:
            diffs.append(('file', name + ' differs'))
        elif a.modes.get(name) != b.modes.get(name):
            diffs.append(('file', '%s: mode %s against %s' % (name, oct(a.modes.get(name, 0)),
                                                              oct(b.modes.get(name, 0)))))
    return diffs


def remove_tree(path):
    """Removes a scratch directory, also one whose command took away the
    permissions of some of its directories."""
    for dirpath, dirnames, _ in os.walk(path):
        for d in dirnames:
            full = os.path.join(dirpath, d)
            if not os.path.islink(full):
                try:
                    os.chmod(full, 0o700)
                except OSError:
                    pass
    shutil.rmtree(path, ignore_errors=True)
