"""A native backtrace of every thread when a process a suite started dies by a signal.

`arm()` lets this script's children (the Player, and through it its web processes) write core
files, and watches the working directory, where the kernel writes a plain `core` pattern, for one
of them: a core of a child or grandchild of this script is read with gdb once the kernel has
written it, printed into the suite's output and removed. The watch costs one listing of the folder
a second and prints nothing while nothing crashed. A core of a process this script did not start
(a suite beside it in the same folder) is left to that suite.
"""
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

CORE_NAME = re.compile(r"core(\.\d+)?")
# gdb on a WebKit process loads many libraries; a busy machine can take minutes.
GDB_SECONDS = 300
# Lines gdb prints for every thread of a core that say nothing about the crash.
GDB_NOISE = ("[New LWP ", "warning: Section `.reg-xstate/")
# ELF note types in a core file.
NT_PRSTATUS, NT_PRPSINFO, NT_AUXV, NT_FILE = 1, 3, 6, 0x46494C45
AT_PHDR = 3

_armed = []


def arm():
    """Lets children dump core and starts the watch; once per process."""
    if _armed:
        return
    _armed.append(True)
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    if hard == 0:
        return
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
    threading.Thread(target=_watch, args=(os.getcwd(), os.getpid()), daemon=True).start()


def _watch(folder, me):
    seen = set()
    while True:
        time.sleep(1)
        try:
            names = [entry.name for entry in os.scandir(folder)
                     if CORE_NAME.fullmatch(entry.name) and entry.is_file(follow_symlinks=False)]
        except OSError:
            continue
        for name in names:
            path = os.path.join(folder, name)
            try:
                key = (name, os.stat(path).st_ino)
            except OSError:
                continue
            if key in seen:
                continue
            core = _read_core(path)
            if core is False:
                seen.add(key)  # a file of that name that is no core
                continue
            if core is None or not _dumped(core, path):
                continue  # still being written
            seen.add(key)
            if not _descends_from(core["ppid"], me):
                continue
            # Taken under another name first: a watching ancestor (the outer run of a suite that
            # starts its own session) sees the same core.
            taken = f"{path}.taken-by-{me}"
            try:
                os.rename(path, taken)
            except OSError:
                continue
            _report(taken, core)


def _notes(data):
    """The notes of an ELF64 little-endian core file's PT_NOTE segments and its expected size; None
    while its headers are not written yet, False when it is no such core file."""
    if len(data) < 64:
        return None
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1 or struct.unpack_from("<H", data, 16)[0] != 4:
        return False
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    notes, size = [], 0
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
        size = max(size, p_offset + p_filesz)
        if p_type != 4:  # PT_NOTE
            continue
        at, end = p_offset, p_offset + p_filesz
        while at + 12 <= end and at + 12 <= len(data):
            namesz, descsz, kind = struct.unpack_from("<III", data, at)
            desc = at + 12 + (namesz + 3) // 4 * 4
            notes.append((kind, data[desc:desc + descsz]))
            at = desc + (descsz + 3) // 4 * 4
    return notes, size


def _read_core(path):
    """pid, ppid, signal and executable of a core file; None when it is not (yet) readable, False
    when it is no core file."""
    try:
        with open(path, "rb") as f:
            head = f.read(4 << 20)  # the headers and notes come first
    except OSError:
        return None
    try:
        parsed = _notes(head)
        if not parsed:
            return parsed
        notes, size = parsed
        core = {"size": size, "signal": 0, "pid": 0, "ppid": 0, "args": "", "executable": None}
        phdr = None
        files = []
        for kind, desc in notes:
            if kind == NT_PRSTATUS and not core["signal"]:
                core["signal"], = struct.unpack_from("<h", desc, 12)
            elif kind == NT_PRPSINFO:
                core["pid"], core["ppid"] = struct.unpack_from("<ii", desc, 24)
                core["args"] = desc[56:136].split(b"\0", 1)[0].decode(errors="replace").strip()
            elif kind == NT_AUXV:
                for i in range(0, len(desc) - 15, 16):
                    key, value = struct.unpack_from("<QQ", desc, i)
                    if key == AT_PHDR:
                        phdr = value
            elif kind == NT_FILE:
                count, _ = struct.unpack_from("<QQ", desc, 0)
                ranges = [struct.unpack_from("<QQQ", desc, 16 + 24 * i) for i in range(count)]
                names = desc[16 + 24 * count:].split(b"\0")
                files = [(start, end, name.decode(errors="replace")) for (start, end, _), name in zip(ranges, names)]
        # The executable is the file mapped where the program's own headers are.
        core["executable"] = next((name for start, end, name in files if phdr is not None and start <= phdr < end),
                                  None)
        return core
    except struct.error:
        return None


def _dumped(core, path):
    """Whether the kernel has finished writing: the file holds every segment, or the process has ended
    (a process writes its own core before it ends)."""
    try:
        if os.stat(path).st_size >= core["size"]:
            return True
    except OSError:
        return False
    state = _stat(core["pid"])
    return state is None or state[0] in ("Z", "X")


def _stat(pid):
    """State and parent of a live process, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1])
    except (OSError, ValueError, IndexError):
        return None


def _descends_from(pid, me):
    """Whether pid is me or one of my descendants (a web process's parent is the Player this script
    started)."""
    for _ in range(16):
        if pid == me:
            return True
        state = _stat(pid) if pid > 1 else None
        if state is None:
            return False
        pid = state[1]
    return False


def live_threads(pid):
    """Where every thread of a running process is, as gdb prints it: for a process that hangs."""
    gdb = shutil.which("gdb")
    return "(gdb is not installed)" if gdb is None else _threads(gdb, ["-p", str(pid)])


def _threads(gdb, target):
    """What gdb prints of every thread of the target (its arguments naming a process or a core)."""
    command = [gdb, "-batch", "-nx", "-q", *target, "-ex", "set pagination off", "-ex", "thread apply all bt"]
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=GDB_SECONDS)
    except subprocess.TimeoutExpired:
        return f"(gdb did not finish within {GDB_SECONDS} s)"
    text = "\n".join(line for line in result.stdout.rstrip().splitlines() if not line.startswith(GDB_NOISE))
    return text if result.returncode == 0 else text + "\n" + result.stderr.rstrip()


def _report(path, core):
    try:
        name = signal.Signals(core["signal"]).name
    except ValueError:
        name = f"signal {core['signal']}"
    lines = [f"---- {core['args'] or core['executable']} (pid {core['pid']}) died by {name}; "
             f"its threads at that moment ----"]
    gdb = shutil.which("gdb")
    if gdb is None:
        lines.append(f"(gdb is not installed: the core file is kept at {path})")
    else:
        lines.append(_threads(gdb, [core["executable"], path] if core["executable"] else ["-c", path]))
        try:
            os.remove(path)
        except OSError:
            pass
    lines.append("---- end of the backtrace ----")
    sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()
