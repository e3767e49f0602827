#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The compile command end to end against merge-folder, in paired runs.

usage: bench/compile_bench.py [BUILD_DIR] [--work DIR] [--runs 5]
                              [--folders 8x120MB,8x12MB,1000x1MB,2000x20KB,10000x10KB]
                              [--merge-folder PATH] [--compile-bench PATH]
                              [--baseline OLD_COMPILE_BENCH] [--progress]
                              [--real-window | --no-real-window] [--program PATH]
                              [--baseline-program OLD_TESSMOOR]

Both sides are timed as whole processes, from start to exit, on the same
folder: `merge-folder FOLDER OUT` and `compile-bench FOLDER OUT` (the real
window on the offscreen platform, its dialogs answered at once by the test
seam, so their time is left out). Each run is one pair, the two sides in
alternating order; the figures are medians over the pairs. --baseline adds
an older compile-bench to each run (the three in turn), for a before and after
against the same merge-folder runs. Big folders come from generate-models, the
small-file ones are written here.

The real window too (--real-window, the default where Xvfb, openbox and
xdotool are installed): the program itself under a virtual X display and a
window manager of this script's own, worked as a user works it. A click on
"Compile Models", then Return on the message and a name typed into the save
dialog; the window's time is from the click until the message box shows, plus
from the Return in the save dialog until the saved file is there (it appears
complete: the save renames it into place), so the dialogs' own time is left
out. The message box counts as shown once the window manager has taken it on
(its list of windows, watched with xprop: polling would add the polls' own
time). Each run pairs it with a merge-folder run of the same folder (in
alternating order); the first compile of the window, which sets up its model
view, is not counted, and each run starts once the program has gone idle.
--baseline-program adds an older program, timed the same way in a session of
its own.
"""
import argparse
import os
import shutil
import tempfile
import random
import re
import statistics
import subprocess
import sys
import threading
import time

# name: (files, bytes per file, made by generate-models)
FOLDERS = {
    "8x120MB": (8, 120_000_000, True),
    "8x12MB": (8, 12_000_000, True),
    "1000x1MB": (1000, 1_000_000, False),
    "2000x20KB": (2000, 20_000, False),
    "10000x10KB": (10000, 10_000, False),
}


def small_model(size, rng):
    """An export of about `size` bytes: comments, vertices, normals, faces."""
    lines = ["# exported model", "o part"]
    total, vertices = 30, 0
    while total < size:
        if vertices < 3 or rng.random() < 0.45:
            line = "v %.6f %.6f %.6f" % (rng.uniform(-100, 100), rng.uniform(-100, 100),
                                         rng.uniform(-100, 100))
            vertices += 1
        elif rng.random() < 0.2:
            line = "vn 0.000000 0.000000 1.000000"
        else:
            line = "f %d %d %d" % tuple(rng.randint(1, vertices) for _ in range(3))
        lines.append(line)
        total += len(line) + 2
    return ("\r\n".join(lines) + "\r\n").encode()


def make_folder(path, name, tools):
    files, size, generated = FOLDERS[name]
    if os.path.isdir(path) and len(os.listdir(path)) == files:
        return
    os.makedirs(path, exist_ok=True)
    for old in os.listdir(path):
        os.remove(os.path.join(path, old))
    if generated:
        subprocess.run([os.path.join(tools, "generate-models"), path, str(files),
                        str(size / 1e6)], check=True)
        return
    rng = random.Random(1)
    for i in range(files):
        with open(os.path.join(path, "model%05d.obj" % i), "wb") as out:
            out.write(small_model(size, rng))


def timed(command, env=None):
    start = time.perf_counter()
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout
    return time.perf_counter() - start, out


class XSession:
    """A virtual X display with openbox, and the program's window on it."""

    CAPTION = "Plenweld By Dastrel"

    def __init__(self, program, folder, work, xvfb=()):
        self.work = tempfile.mkdtemp(dir=work)
        self.procs = []
        try:
            self.start(program, folder, list(xvfb))
        except BaseException:
            self.close()
            raise

    def start(self, program, folder, xvfb):
        read, write = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp"] + xvfb, pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            display += chunk
        os.close(read)
        self.env = dict(os.environ, DISPLAY=":" + display.decode().strip(), HOME=self.work,
                        XDG_CONFIG_HOME=os.path.join(self.work, "config"), QT_QPA_PLATFORM="xcb")
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.wait(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
            text=True).stdout, "openbox")
        self.app = subprocess.Popen([program], cwd=folder, env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(self.app)
        self.main = self.window(self.CAPTION)
        width = int(re.search(r"Width: *(\d+)", subprocess.run(
            ["xwininfo", "-id", self.main], env=self.env, capture_output=True,
            text=True).stdout).group(1))
        # "Compile Models" starts 352 pixels in; a first start shows the window's left part.
        self.button = str((352 + width) // 2)
        self.idle()

    def close(self):
        for proc in reversed(self.procs):
            proc.kill()
            proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True).stdout.split()

    def wait(self, ready, what, seconds=60):
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            found = ready()
            if found:
                return found
            if self.procs[-1].poll() is not None:
                raise SystemExit("the program ended")
        raise SystemExit("no " + what)

    def window(self, name):
        """A visible window other than the main one named NAME, once it shows."""
        def found():
            ids = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % name)
            return next((i for i in ids if i != getattr(self, "main", None)), None)
        return self.wait(found, "window " + name)

    def idle(self):
        """Waits until the program has used no CPU for half a second."""
        def cpu():
            with open("/proc/%d/stat" % self.app.pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
        last, quiet = cpu(), 0
        while quiet < 2:
            time.sleep(0.25)
            now = cpu()
            quiet = quiet + 1 if now - last <= 1 else 0
            last = now

    def managed(self):
        """Starts watching the window manager's list of windows: a function that waits for the
        next window named NAME that it takes on, and gives when it was taken on. Polling for
        the window instead would add the polls' own time."""
        spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], env=self.env,
                               stdout=subprocess.PIPE, text=True)
        lists = []
        changed = threading.Condition()

        def read():
            for line in spy.stdout:
                with changed:
                    lists.append((time.perf_counter(), set(re.findall(r"0x[0-9a-f]+", line))))
                    changed.notify()
        threading.Thread(target=read, daemon=True).start()

        def next_window(name):
            try:
                seen = 1
                while True:
                    with changed:
                        if not changed.wait_for(lambda: len(lists) > seen, 60):
                            raise SystemExit("no window " + name)
                        (_, before), (when, after) = lists[seen - 1], lists[seen]
                    seen += 1
                    for new in after - before:
                        if " ".join(self.xdotool("getwindowname", str(int(new, 16)))) == name:
                            return when
            finally:
                spy.kill()
                spy.wait()
        with changed:
            changed.wait_for(lambda: lists, 10)
        return next_window

    def compile(self, output):
        """One compile saved as OUTPUT.obj: the seconds to the message box and of the save."""
        self.xdotool("windowactivate", "--sync", self.main)
        self.idle()
        next_window = self.managed()
        start = time.perf_counter()
        self.xdotool("mousemove", "--window", self.main, self.button, "16", "click", "1")
        shown = next_window("Tessmoor")
        message = self.window("Tessmoor")
        time.sleep(0.3)
        self.xdotool("windowactivate", "--sync", message, "key", "Return")
        dialog = self.window("Save")
        time.sleep(0.5)
        self.xdotool("windowactivate", "--sync", dialog)
        self.xdotool("type", "--delay", "5", output)
        time.sleep(0.5)
        self.idle()
        returned = time.perf_counter()
        self.xdotool("key", "Return")
        self.wait(lambda: os.path.exists(output + ".obj"), "saved file")
        saved = time.perf_counter()
        self.idle()
        os.remove(output + ".obj")
        return shown - start, saved - returned


def real_window(program, merge_folder, folder, work, runs, label):
    """Prints the real window's row for FOLDER against merge-folder in the same runs."""
    outputs = os.path.join(work, "real-window-out")
    os.makedirs(outputs, exist_ok=True)
    merged = os.path.join(outputs, "merged.obj")
    session = XSession(program, folder, work)
    try:
        session.compile(os.path.join(outputs, "warm-up"))
        merges, windows, ratios, phases = [], [], [], []
        for run in range(runs):
            pair = {}
            for side in (["merge", "window"] if run % 2 == 0 else ["window", "merge"]):
                if side == "merge":
                    if os.path.exists(merged):
                        os.remove(merged)
                    subprocess.run(["sync"], check=True)
                    pair[side], _ = timed([merge_folder, folder, merged])
                else:
                    subprocess.run(["sync"], check=True)
                    to_message, save = session.compile(os.path.join(outputs, "m%d" % run))
                    pair[side] = to_message + save
                    phases.append((to_message, save))
            merges.append(pair["merge"])
            windows.append(pair["window"])
            ratios.append(pair["window"] / pair["merge"])
    finally:
        session.close()
    if os.path.exists(merged):
        os.remove(merged)
    print(f"{label:<21} {statistics.median(merges):>11.2f} s"
          f" {statistics.median(windows):>7.2f} s {statistics.median(ratios):>6.2f}"
          f"  {' '.join('%.2f' % r for r in ratios)}"
          f"  (to the message {statistics.median(p[0] for p in phases):.3f} s,"
          f" save {statistics.median(p[1] for p in phases):.3f} s)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--work", default="/tmp/tessmoor-compile-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--folders", default=",".join(FOLDERS))
    parser.add_argument("--merge-folder")
    parser.add_argument("--compile-bench")
    parser.add_argument("--baseline", help="an older compile-bench, timed in the same runs")
    parser.add_argument("--progress", action="store_true",
                        help="also time the merge with and without the progress display")
    parser.add_argument("--real-window", dest="real_window", action="store_true", default=None,
                        help="also time the program's real window under Xvfb (the default"
                             " where Xvfb, openbox and xdotool are installed)")
    parser.add_argument("--no-real-window", dest="real_window", action="store_false")
    parser.add_argument("--program", help="the program whose real window is timed")
    parser.add_argument("--baseline-program", help="an older program, its real window timed too")
    args = parser.parse_args()
    if args.real_window is None:
        args.real_window = all(shutil.which(t) for t in ("Xvfb", "openbox", "xdotool", "xprop",
                                                         "xwininfo"))
    window_program = os.path.abspath(args.program or os.path.join(args.build, "app", "tessmoor"))

    tools = os.path.join(args.build, "bench")
    merge_folder = args.merge_folder or os.path.join(tools, "merge-folder")
    compile_bench = args.compile_bench or os.path.join(tools, "compile-bench")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    output = os.path.join(args.work, "out.obj")

    def fresh():
        if os.path.exists(output):
            os.remove(output)
        subprocess.run(["sync"], check=True)

    print(f"{'folder':<11} {'input':>9} {'merge-folder':>13} {'window':>9} {'ratio':>6}"
          f" {'ratios (each pair)':<}")
    sides = ["merge", "window"] + (["baseline"] if args.baseline else [])
    for name in args.folders.split(","):
        folder = os.path.join(args.work, name)
        make_folder(folder, name, tools)
        total_in = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
        times = {side: [] for side in sides}
        ratios = {side: [] for side in sides[1:]}
        peaks = []
        for run in range(args.runs):
            pair = {}
            for side in sides[run % len(sides):] + sides[:run % len(sides)]:
                fresh()
                if side == "merge":
                    pair[side], _ = timed([merge_folder, folder, output])
                else:
                    program = compile_bench if side == "window" else args.baseline
                    pair[side], out = timed([program, folder, output], env)
                    found = re.search(r"peak (\d+) MB", out)
                    if found and side == "window":
                        peaks.append(float(found.group(1)))
            for side in sides:
                times[side].append(pair[side])
            for side in sides[1:]:
                ratios[side].append(pair[side] / pair["merge"])
        fresh()
        print(f"{name:<11} {total_in / 1e6:>6.0f} MB {statistics.median(times['merge']):>11.2f} s"
              f" {statistics.median(times['window']):>7.2f} s"
              f" {statistics.median(ratios['window']):>6.2f}"
              f"  {' '.join('%.2f' % r for r in ratios['window'])}"
              + (f"  peak {max(peaks):.0f} MB" if peaks else ""))
        if args.baseline:
            print(f"{'  baseline':<21} {'':>13} {statistics.median(times['baseline']):>7.2f} s"
                  f" {statistics.median(ratios['baseline']):>6.2f}"
                  f"  {' '.join('%.2f' % r for r in ratios['baseline'])}"
                  f"  window / baseline %.2f" % statistics.median(
                      w / b for w, b in zip(times['window'], times['baseline'])))
        sys.stdout.flush()
        if args.real_window:
            real_window(window_program, merge_folder, folder, args.work, args.runs,
                        "  real window")
            if args.baseline_program:
                real_window(os.path.abspath(args.baseline_program), merge_folder, folder, args.work, args.runs,
                            "  baseline real window")
            sys.stdout.flush()
        if args.progress:
            out = subprocess.run([compile_bench, "--progress", folder], check=True,
                                 capture_output=True, text=True, env=env).stdout
            sys.stdout.write(out)


if __name__ == "__main__":
    main()
