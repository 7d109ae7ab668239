"""The Debian package as a user's machine gets it: unpacked into a scratch root (never into this machine).

Part "files": the desktop entry and the AppStream metadata pass the distribution's checkers; the icon is there in
each size it claims; the metadata's release is the package's version; the program's libraries all resolve, each
from a package that the package's dependencies (computed from those libraries) bring in.
Part "window", under its own display and session bus: the desktop entry, looked up through XDG_DATA_DIRS as a
menu does, starts the installed program from a clean home; its window's class is the entry's StartupWMClass,
its window icon holds the installed icon's drawing at each installed size up to 128 and the icon's name resolves
into the package; it shows the settings' welcome view; a second start from the entry hands over and ends with
0; closing the window ends the program with 0.

Part "reproducible": the package is made a second time from the same program build into a scratch folder and
must equal the first byte for byte; every file time inside it (the ar members, every member of its control and
data archives) is the commit's time, and so is the AppStream release date, however long after the commit the
package was made.

Arguments: the .deb file, then the part; for "reproducible", then the build's CPackConfig.cmake.
"""
import configparser
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    PLAYER_START_SECONDS, check, close_window, fresh_home, page_texts, player_windows, png_pixels, png_size,
    run_in_private_session, shows, summary, tell_player_output, wait_for)

DEB = os.path.abspath(sys.argv[1])
PART = sys.argv[2]
if PART == "window":
    run_in_private_session(__file__)

APP_ID = "ai.halvo.quinlet.player"
PROGRAM = "quinlet-player"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
ENTRY = os.path.join("usr", "share", "applications", APP_ID + ".desktop")
METAINFO = os.path.join("usr", "share", "metainfo", APP_ID + ".metainfo.xml")


def unpack():
    """The package's files under a fresh scratch root, which the caller removes."""
    root = tempfile.mkdtemp(prefix="quinlet-package-")
    subprocess.run(["dpkg-deb", "-x", DEB, root], check=True)
    return root


def control_field(name):
    return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True, check=True).stdout.strip()


def run(*command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    return done.returncode, (done.stdout + done.stderr).strip()


def desktop_entry(root):
    entry = configparser.ConfigParser(interpolation=None, strict=False)
    entry.optionxform = str  # keys are case-sensitive
    entry.read(os.path.join(root, ENTRY), encoding="utf-8")
    return entry["Desktop Entry"]


# ---- part "files" ----

def package_names(field):
    """Every package a Depends-style field names, alternatives included, without versions or architectures."""
    names = set()
    for group in field.split(","):
        for alternative in group.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def installed_packages():
    """name -> (what it depends on, what it provides), over the packages installed on this machine."""
    listing = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
                             capture_output=True, text=True, check=True).stdout
    packages = {}
    for line in listing.splitlines():
        name, depends, provides = line.split("\t")
        packages[name] = (package_names(depends), package_names(provides))
    return packages


def dependency_closure(field):
    """The installed packages that a Depends field brings in, directly or through their own dependencies."""
    packages = installed_packages()
    providers = {}
    for name, (_, provides) in packages.items():
        for virtual in provides:
            providers.setdefault(virtual, set()).add(name)
    reached, todo = set(), list(package_names(field))
    while todo:
        name = todo.pop()
        for real in ({name} if name in packages else set()) | providers.get(name, set()):
            if real not in reached:
                reached.add(real)
                todo.extend(packages[real][0])
    return reached


def owners(paths):
    """path -> the installed package that holds it; a library reached through /lib may be listed under /usr/lib
    (or the other way round), and under its link's name or its file's."""
    def spellings(path):
        found = []
        for form in (path, os.path.realpath(path)):
            found += [form, form[4:] if form.startswith("/usr/") else "/usr" + form]
        return found

    wanted = {form: path for path in paths for form in spellings(path)}
    found = {}
    info = "/var/lib/dpkg/info"
    for listing in os.listdir(info):
        if not listing.endswith(".list"):
            continue
        package = listing[:-len(".list")].split(":")[0]
        with open(os.path.join(info, listing), encoding="utf-8", errors="replace") as f:
            for line in f:
                path = wanted.get(line.rstrip("\n"))
                if path is not None:
                    found.setdefault(path, package)
    return found


def files_part():
    root = unpack()
    try:
        binary = os.path.join(root, "usr", "bin", PROGRAM)
        check("the program is installed as bin/" + PROGRAM, os.access(binary, os.X_OK), binary)

        status, said = run("desktop-file-validate", os.path.join(root, ENTRY))
        check("desktop-file-validate passes the desktop entry", status == 0 and not said, said)
        status, said = run("appstreamcli", "validate", "--no-net", "--strict", os.path.join(root, METAINFO))
        check("appstreamcli validate passes the metadata", status == 0, said)
        with open(os.path.join(root, METAINFO), encoding="utf-8") as f:
            releases = re.findall(r'<release version="([^"]+)"', f.read())
        check("the metadata's release is the package's version", releases == [control_field("Version")], releases)

        entry = desktop_entry(root)
        icons = os.path.join(root, "usr", "share", "icons", "hicolor")
        sizes = {}
        for size in ICON_SIZES:
            with open(os.path.join(icons, f"{size}x{size}", "apps", entry.get("Icon") + ".png"), "rb") as f:
                sizes[size] = png_size(f.read())
        check("the entry's icon is there in each size, as large as its folder says",
              all(found == (size, size) for size, found in sizes.items()), sizes)
        check("and as its drawing (SVG)",
              os.path.isfile(os.path.join(icons, "scalable", "apps", entry.get("Icon") + ".svg")))

        depends = control_field("Depends")
        check("the keyring is recommended", package_names(control_field("Recommends")) == {"gnome-keyring"},
              control_field("Recommends"))
        status, listing = run("ldd", binary)
        check("ldd reads the program", status == 0, listing)
        check("every library resolves", "not found" not in listing, listing)
        libraries = re.findall(r"(/\S+) \(0x", listing)
        held = owners(libraries)
        closure = dependency_closure(depends)
        outside = {path: held.get(path) for path in libraries if held.get(path) not in closure}
        check(f"each of the {len(libraries)} libraries comes from a package the dependencies bring in", not outside
              and libraries, outside)
    finally:
        shutil.rmtree(root, ignore_errors=True)


# ---- part "reproducible" ----

def ar_members(data):
    """name -> (mtime, bytes) of each member of an ar archive (a .deb)."""
    assert data[:8] == b"!<arch>\n", data[:8]
    members, at = {}, 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58].decode().strip())
        members[name] = (int(header[16:28].decode().strip()), data[at + 60:at + 60 + size])
        at += 60 + size + (size & 1)
    return members


def file_times(deb):
    """Every file time inside the package: (where, mtime)."""
    times = []
    for name, (mtime, body) in ar_members(deb).items():
        times.append((name, mtime))
        if name.startswith(("control.tar", "data.tar")):
            with tempfile.TemporaryFile() as f:
                f.write(body)
                f.seek(0)
                with tarfile.open(fileobj=f) as archive:
                    times += [(name + ":" + member.name, int(member.mtime)) for member in archive]
    return times


def reproducible_part(cpack_config):
    commit_time = int(subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "log", "-1",
                                      "--format=%ct"], capture_output=True, text=True, check=True).stdout)
    # The commit's time is never now: a file time taken from the clock shows.
    check("the commit is older than this run", commit_time < time.time() - 1, commit_time)
    scratch = tempfile.mkdtemp(prefix="quinlet-package-again-")
    try:
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        made = subprocess.run(["cpack", "--config", cpack_config, "-B", scratch], env=env, capture_output=True,
                              text=True)
        check("cpack makes the package again", made.returncode == 0, made.stdout + made.stderr)
        again = os.path.join(scratch, os.path.basename(DEB))
        with open(DEB, "rb") as f:
            first = f.read()
        second = b""
        if os.path.exists(again):
            with open(again, "rb") as f:
                second = f.read()
        ours, theirs = ar_members(first), ar_members(second) if second else {}
        differing = sorted(name for name in ours.keys() | theirs.keys() if ours.get(name) != theirs.get(name))
        check("the two packages are the same bytes", first == second, differing)
        stray = [(where, mtime) for where, mtime in file_times(first) if mtime != commit_time]
        check("every file time inside is the commit's", not stray, (commit_time, stray[:10]))
        root = unpack()
        try:
            with open(os.path.join(root, METAINFO), encoding="utf-8") as f:
                dates = re.findall(r'<release [^>]*date="([^"]+)"', f.read())
        finally:
            shutil.rmtree(root, ignore_errors=True)
        day = time.strftime("%Y-%m-%d", time.gmtime(commit_time))
        check("the AppStream release date is the commit's day", dates == [day], (dates, day))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# ---- part "window" ----

PR_SET_CHILD_SUBREAPER = 36
ENDED = {}


def reap_adopted():
    """Collects the exit status of every child that ended: what a launcher started and left becomes ours."""
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return ENDED
        if pid == 0:
            return ENDED
        ENDED[pid] = os.waitstatus_to_exitcode(status)


def running(binary):
    """The ids of the processes that run this program file."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == binary:
                    pids.append(int(entry))
            except OSError:
                continue
    return pids


def window_class(window):
    said = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], capture_output=True, text=True).stdout
    return re.findall(r'"([^"]*)"', said)


def window_icons(window):
    """The window's _NET_WM_ICON: width -> (width, height, ARGB values), every image it holds."""
    said = subprocess.run(["xprop", "-id", str(window), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                          capture_output=True, text=True).stdout
    values = [int(v) for v in re.findall(r"\d+", said.partition("=")[2])]
    images, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        pixels = values[at + 2:at + 2 + width * height]
        if len(pixels) != width * height:
            break
        images[width] = (width, height, pixels)
        at += 2 + width * height
    return images


def icon_difference(icon, png):
    """How far the window icon is from the installed PNG of its size, over premultiplied RGBA: the largest
    difference of one channel of one pixel, and the mean over all of them."""
    width, height, argb = icon
    decoded = png_pixels(png)
    differences = []
    for y in range(height):
        for x in range(width):
            value = argb[y * width + x]
            a, r, g, b = value >> 24 & 255, value >> 16 & 255, value >> 8 & 255, value & 255
            pr, pg, pb, pa = decoded[3][y][x * 4:x * 4 + 4]
            differences += [abs(a - pa)] + [abs(c * a - p * pa) / 255 for c, p in ((r, pr), (g, pg), (b, pb))]
    return round(max(differences)), round(sum(differences) / len(differences), 2)


LOOKUP = """
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
theme = Gtk.IconTheme.get_default()
for size in sys.argv[2:]:
    info = theme.lookup_icon(sys.argv[1], int(size), 0)
    print(size, info.get_filename() if info else "")
# A size without a PNG of its own takes the drawing.
info = theme.lookup_icon(sys.argv[1], 192, 0)
print("svg", info.get_filename() if info else "")
"""


def window_part():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1)
    root = unpack()
    home, env = fresh_home("quinlet-package-home-")
    env = {k: v for k, v in env.items() if not k.startswith("QUINLET_")}
    env["PATH"] = os.path.join(root, "usr", "bin") + os.pathsep + env["PATH"]
    share = os.path.join(root, "usr", "share")
    env["XDG_DATA_DIRS"] = share + os.pathsep + "/usr/local/share:/usr/share"
    binary = os.path.join(root, "usr", "bin", PROGRAM)
    log = tempfile.NamedTemporaryFile(prefix="quinlet-package-player-", suffix=".log")
    first = None
    try:
        entry = desktop_entry(root)
        # The launcher ends once it has started the program, which it leaves to us.
        launched = subprocess.run(["gtk-launch", APP_ID], env=env, stdout=log, stderr=subprocess.STDOUT, timeout=120)
        check("gtk-launch starts the desktop entry", launched.returncode == 0, launched.returncode)
        started = wait_for(lambda: running(binary), PLAYER_START_SECONDS)
        check("the installed program runs", len(started) == 1, started)
        windows = wait_for(player_windows, PLAYER_START_SECONDS)
        check("its window opens", len(windows) == 1, windows)
        if not started or not windows:
            tell_player_output(log, None, 60)
            return
        first, window = started[0], windows[0]

        check("the window's class is the entry's StartupWMClass",
              window_class(window)[-1:] == [entry.get("StartupWMClass")], (window_class(window), dict(entry)))
        icons = wait_for(lambda: window_icons(window), 60)
        # Every installed size up to 128, the largest GTK puts into the window's properties.
        wanted = [size for size in ICON_SIZES if size <= 128]
        check("the window carries its icon at each installed size up to 128",
              sorted(icons) == wanted and all(icons[size][:2] == (size, size) for size in wanted),
              {size: icon[:2] for size, icon in icons.items()})
        differences = {}
        for size in wanted:
            if size in icons:
                with open(os.path.join(share, "icons", "hicolor", f"{size}x{size}", "apps",
                                       entry.get("Icon") + ".png"), "rb") as f:
                    differences[size] = icon_difference(icons[size], f.read())
        # Two renderings of one drawing differ only in how they smooth edges (a pixel where one ring's edge
        # crosses the other, by up to about 60); another drawing, or the rings' order swapped at a
        # crossing, puts one colour where the other was (about 240).
        check("each size of the window icon is the installed icon's drawing",
              len(differences) == len(wanted)
              and all(largest <= 100 and mean <= 4 for largest, mean in differences.values()), differences)
        found = subprocess.run(["/usr/bin/python3", "-c", LOOKUP, entry.get("Icon"), *map(str, ICON_SIZES)],
                               env=env, capture_output=True, text=True)
        paths = dict(line.split(" ", 1) for line in found.stdout.splitlines())
        check("the icon's name resolves into the package at each size and as SVG",
              len(paths) == len(ICON_SIZES) + 1 and all(p.startswith(share + os.sep) for p in paths.values())
              and paths["svg"].endswith(".svg"), found.stdout + found.stderr)

        heading = "This operator screen is not configured"
        check("the settings' welcome view shows", shows(heading, PLAYER_START_SECONDS), page_texts())

        again = subprocess.run(["gtk-launch", APP_ID], env=env, stdout=log, stderr=subprocess.STDOUT, timeout=120)
        check("a second start from the entry launches", again.returncode == 0, again.returncode)
        second = wait_for(lambda: [pid for pid in reap_adopted() if pid != first], PLAYER_START_SECONDS)
        check("the second start hands over and ends with 0", second and ENDED[second[0]] == 0,
              {pid: ENDED[pid] for pid in second or []})
        check("the first keeps its one window", first not in reap_adopted() and player_windows() == [window],
              (ENDED, player_windows()))

        close_window(window)
        wait_for(lambda: first in reap_adopted(), 60)
        check("closing the window ends the program with 0", ENDED.get(first) == 0, ENDED.get(first))
        if ENDED.get(first) != 0:
            tell_player_output(log, None, 60)
    finally:
        for pid in running(binary):
            os.kill(pid, 9)
        wait_for(lambda: not running(binary), 30)
        reap_adopted()
        log.close()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)


def main():
    if PART == "files":
        files_part()
    elif PART == "window":
        window_part()
    elif PART == "reproducible":
        reproducible_part(sys.argv[3])
    else:
        print(f"unknown part {PART}: files, window or reproducible", file=sys.stderr)
        return 2
    return summary()


if __name__ == "__main__":
    sys.exit(main())
