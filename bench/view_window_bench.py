#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The merged model's window at scale, in the real program, worked with real input.

usage: bench/view_window_bench.py [BUILD_DIR] [--sizes 1,10,30] [--work DIR]
                                  [--shots DIR] [--rounds 3]

For each size (millions of triangles) view-bench writes a folder of ten lean
OBJ grids; the program runs in it under a virtual X display (Xvfb, its
screen kept in a file that this script reads as the screen changes) and
openbox, driven by xdotool as a user drives it. Every time below is from the
input until the screen shows a change in the merged model's window, found by
reading the screen every millisecond or so:
  first frame   from the click on "Compile Models" to the model drawn
  wheel, Home, double click, drag
                each on the view at rest, its whole model drawn
  wheel while drawing
                a wheel turn 50 ms after the view came to rest, while its
                whole is being drawn
  switch        a click into the main window, then a wheel turn on the view
  fps           changed frames a second while a drag orbits the model
  cover         the pixels the moving picture covers (right after a wheel
                turn) against those of the whole model at rest, same view
  peak          the program's peak resident memory (VmHWM)
Each input is timed --rounds times; the figures are the worst of them.
--shots keeps screenshots (PNG) of the view during and after a drag.
"""
import argparse
import array
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compile_bench import XSession  # noqa: E402

BACKGROUND = 0x2a2e35
VIEW = "Merged Model"
# One notch of a wheel, as a mouse sends it: press and release together
# (xdotool's click holds the button down for about 100 ms, and Qt takes the
# notch on the release).
NEARER = ["mousedown", "4", "mouseup", "4"]
FARTHER = ["mousedown", "5", "mouseup", "5"]


class Screen:
    """Xvfb's screen as it keeps it in a file (XWD): regions read at once."""

    def __init__(self, path):
        self.file = open(path, "rb")
        header = self.file.read(100)
        fields = struct.unpack(">25I", header[:100])
        header_size, self.width, self.height = fields[0], fields[4], fields[5]
        self.bits, self.stride, ncolors = fields[11], fields[12], fields[19]
        self.offset = header_size + 12 * ncolors
        assert self.bits == 32, "a 24-bit screen kept in 32 bits a pixel"

    def rows(self, x, y, w, h):
        """The pixels of the region as bytes, row after row."""
        out = bytearray()
        for row in range(y, y + h):
            self.file.seek(self.offset + row * self.stride + 4 * x)
            out += self.file.read(4 * w)
        return bytes(out)

    def digest(self, region):
        return hashlib.md5(self.rows(*region)).digest()

    def covered(self, region):
        pixels = array.array("I", self.rows(*region))
        return sum(1 for p in pixels if (p & 0xffffff) != BACKGROUND)

    def colourful(self, region, every=3):
        """Pixels (of every EVERY-th) in a colour of some part, not grey as the background,
        the window before its first frame and the text are."""
        count = 0
        for p in array.array("I", self.rows(*region))[::every]:
            r, g, b = p >> 16 & 255, p >> 8 & 255, p & 255
            count += max(r, g, b) - min(r, g, b) > 16
        return count * every

    def save_png(self, region, path):
        x, y, w, h = region
        data = self.rows(x, y, w, h)
        raw = bytearray()
        for row in range(h):
            raw.append(0)
            line = data[row * 4 * w:(row + 1) * 4 * w]
            for k in range(0, len(line), 4):
                raw += bytes((line[k + 2], line[k + 1], line[k]))
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


class Bench:
    def __init__(self, session, screen):
        self.s = session
        self.screen = screen
        self.view = None
        self.region = None

    def find_view(self):
        self.view = self.s.window(VIEW)
        info = subprocess.run(["xwininfo", "-id", self.view], env=self.s.env,
                              capture_output=True, text=True).stdout
        x = int(re.search(r"Absolute upper-left X: *(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y: *(-?\d+)", info).group(1))
        w = int(re.search(r"Width: *(\d+)", info).group(1))
        h = int(re.search(r"Height: *(\d+)", info).group(1))
        # The picture, less the line of counts at the bottom.
        self.region = (x, y, w, h - 30)
        self.size = (w, h - 30)

    def until_changed(self, before, seconds=30):
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            if self.screen.digest(self.region) != before:
                return time.perf_counter()
            time.sleep(0.0005)
        return None

    def timed(self, *xdotool):
        """Seconds from the input to the first change in the view."""
        before = self.screen.digest(self.region)
        start = time.perf_counter()
        self.s.xdotool(*xdotool)
        changed = self.until_changed(before)
        return None if changed is None else changed - start

    def rest(self):
        self.s.idle()

    def middle(self):
        return str(self.size[0] // 2), str(self.size[1] // 2)


def first_frame(bench, session):
    """From the click on Compile Models to the model drawn in its window; then the message
    answered and the save cancelled."""
    session.xdotool("windowactivate", "--sync", session.main)
    session.idle()
    start = time.perf_counter()
    session.xdotool("mousemove", "--window", session.main, session.button, "16", "click", "1")
    bench.find_view()
    end = time.perf_counter() + 60
    drawn = None
    while time.perf_counter() < end:
        # Drawn: more than the legend's swatches and the axes show.
        if bench.screen.colourful(bench.region) > 6000:
            drawn = time.perf_counter() - start
            break
        time.sleep(0.002)
    message = session.window("Tessmoor")
    session.xdotool("windowactivate", "--sync", message, "key", "Return")
    dialog = session.window("Save")
    session.xdotool("windowactivate", "--sync", dialog, "key", "Escape")
    return drawn


def measure(build, size, folder, work, shots, rounds):
    program = os.path.abspath(os.path.join(build, "app", "tessmoor"))
    fbdir = tempfile.mkdtemp(dir=work)
    # No cursor: Xvfb would draw it into the screen, a change of its own.
    session = XSession(program, folder, work, ["-fbdir", fbdir, "-nocursor"])
    try:
        screen = Screen(os.path.join(fbdir, "Xvfb_screen0"))
        bench = Bench(session, screen)
        row = {"first": first_frame(bench, session)}
        bench.rest()
        mx, my = bench.middle()
        view = bench.view

        def worst(name, action):
            times = []
            for _ in range(rounds):
                bench.rest()
                times.append(action())
            row[name] = None if None in times else max(times)

        session.xdotool("windowactivate", "--sync", view)
        worst("wheel", lambda: bench.timed("mousemove", "--window", view, mx, my, *FARTHER))
        # Home and a double click from a view turned away from the first.
        def turned(*xdotool):
            session.xdotool("mousemove", "--window", view, mx, my, "mousedown", "1",
                            "mousemove_relative", "--", "30", "10", "mouseup", "1")
            bench.rest()
            return bench.timed(*xdotool)
        worst("home", lambda: turned("key", "--window", view, "Home"))
        worst("double", lambda: turned("mousemove", "--window", view, mx, my,
                                       "mousedown", "1", "mouseup", "1", "mousedown", "1",
                                       "mouseup", "1"))

        def while_drawing():
            session.xdotool("mousemove", "--window", view, mx, my, *NEARER)
            time.sleep(0.2 + 0.05)  # the rest's 200 ms, then into the whole's slices
            return bench.timed(*FARTHER)
        worst("wheel while drawing", while_drawing)

        def switch():
            session.xdotool("mousemove", "--window", session.main, "60", "60", "click", "1")
            time.sleep(0.05)
            return bench.timed("mousemove", "--window", view, mx, my, *NEARER)
        worst("switch", switch)

        def drag(keep=None):
            session.xdotool("mousemove", "--window", view, mx, my, "mousedown", "1")
            took = bench.timed("mousemove_relative", "--", "4", "2")
            frames, seen = 0, screen.digest(bench.region)
            start = time.perf_counter()
            for step in range(60):
                # A quarter turn in all, tipping a little.
                session.xdotool("mousemove_relative", "--", "4", "1" if step % 4 == 0 else "0")
                now = screen.digest(bench.region)
                if now != seen:
                    frames, seen = frames + 1, now
            fps = frames / (time.perf_counter() - start)
            if keep:
                screen.save_png(bench.region, os.path.join(keep, "%gM-during-drag.png" % size))
            session.xdotool("mouseup", "1")
            return took, fps
        drags = []
        for _ in range(rounds):
            bench.rest()
            drags.append(drag())
        row["drag"] = max(t for t, _ in drags)
        # From the first view, for the screenshots.
        session.xdotool("key", "--window", view, "Home")
        bench.rest()
        row["fps"] = drag(shots)[1]
        bench.rest()
        if shots:
            screen.save_png(bench.region, os.path.join(shots, "%gM-after-drag.png" % size))

        # The moving picture right after a wheel turn, the whole at rest, same view.
        session.xdotool("mousemove", "--window", view, mx, my, *FARTHER)
        time.sleep(0.1)
        moving = screen.covered(bench.region)
        bench.rest()
        still = screen.covered(bench.region)
        row["cover"] = moving / still if still else None
        with open("/proc/%d/status" % session.app.pid) as status:
            row["peak"] = int(re.search(r"VmHWM:\s*(\d+)", status.read()).group(1)) * 1024
    finally:
        session.close()
        shutil.rmtree(fbdir, ignore_errors=True)
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--sizes", default="1,10,30")
    parser.add_argument("--work", default="/tmp/tessmoor-view-window-bench")
    parser.add_argument("--shots")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    ms = lambda t: "  -  " if t is None else "%5.0f" % (1000 * t)
    print("triangles  first  wheel   home double  wheel-drawing switch   drag    fps  cover   peak")
    for size in (float(s) for s in args.sizes.split(",")):
        folder = os.path.join(args.work, "models-%gM" % size)
        if not os.path.isdir(folder):
            subprocess.run([os.path.join(args.build, "bench", "view-bench"), "--write", folder,
                            str(size)], check=True)
        row = measure(args.build, size, folder, args.work, args.shots, args.rounds)
        print("%7gM  %s ms %s %s %s  %s        %s  %s  %5.1f  %4.1f%%  %5.2f GB" % (
            size, ms(row["first"]), ms(row["wheel"]), ms(row["home"]), ms(row["double"]),
            ms(row["wheel while drawing"]), ms(row["switch"]), ms(row["drag"]), row["fps"],
            100 * (row["cover"] or 0), row["peak"] / 1e9), flush=True)


if __name__ == "__main__":
    main()
