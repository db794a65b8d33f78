"""What a game costs behind another window: the CPU time of a launcher's
whole process tree (its own, the page's and the network process) while a
canvas game page plays, over a window in plain view and then while a
full-screen window covers it. Each program is a launcher binary (say one
built before a change and one after); each round starts every program once
on a display of its own, in a shuffled order. Reports, per program, the
median share of one core in each state and, against the first program, the
mean paired difference with a 95 % bootstrap interval over rounds.
    PYTHONPATH=tests/support:bench python3 bench/covered_cpu.py NAME=BINARY NAME=BINARY [--rounds N]"""
import argparse
import http.server
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

import processes
import xvfb
from benchlib.analysis import compare
from benchlib.proc import process_tree, stat_fields

SETTLE_S = 3.0
MEASURE_S = 8.0
TICKS = os.sysconf("SC_CLK_TCK")

# A 2D game's frame: a few hundred shapes redrawn every animation frame.
GAME = b"""<body style='margin:0;overflow:hidden'><canvas id=c width=1280 height=800></canvas><script>
const g = c.getContext('2d');
let n = 0;
const frame = () => {
  n++;
  for (let i = 0; i < 300; i++) {
    g.fillStyle = `hsl(${(n * 3 + i) % 360} 70% 50%)`;
    g.fillRect((i * 37 + n * 5) % 1280, (i * 53 + n * 3) % 800, 40, 40);
  }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
</script>"""

COVER = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk;"
         "w = Gtk.Window(title='cover'); w.fullscreen(); w.show_all(); Gtk.main()")


def serve_game():
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(GAME)))
            self.end_headers()
            self.wfile.write(GAME)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def cpu_seconds(root):
    total = 0
    for pid in process_tree(root):
        fields = stat_fields(pid)
        if fields is not None:
            total += int(fields[14]) + int(fields[15])
    return total / TICKS


def core_share(root):
    """The tree's CPU time over MEASURE_S, as a share of one core."""
    start, began = cpu_seconds(root), time.monotonic()
    time.sleep(MEASURE_S)
    return (cpu_seconds(root) - start) / (time.monotonic() - began)


def one_run(binary, origin):
    """{"shown": share, "covered": share} of one start of the launcher."""
    home = tempfile.mkdtemp(prefix="ossaria-covered-")
    folder = os.path.join(home, "data", "ossaria")
    os.makedirs(folder)
    with open(os.path.join(folder, "server.txt"), "w") as saved:
        saved.write(origin)
    with xvfb.Display() as display:
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=display.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        launcher = subprocess.Popen([binary], env=display.env(XDG_DATA_HOME=os.path.join(home, "data"), HOME=home,
                                                              NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory"),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(SETTLE_S)
            shown = core_share(launcher.pid)
            cover = subprocess.Popen(["/usr/bin/python3", "-c", COVER], env=display.env())
            time.sleep(SETTLE_S)
            covered = core_share(launcher.pid)
            processes.end(cover, 5)
        finally:
            processes.end(launcher, 10)
            processes.end(manager, 5)
    shutil.rmtree(home, True)
    return {"shown": shown, "covered": covered}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+", help="NAME=BINARY")
    parser.add_argument("--rounds", type=int, default=8)
    args = parser.parse_args()
    programs = dict(program.split("=", 1) for program in args.programs)
    server = serve_game()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    rounds = []
    for number in range(args.rounds):
        order = list(programs)
        random.shuffle(order)
        rounds.append({name: one_run(programs[name], origin) for name in order})
        print(f"round {number + 1}: " + ", ".join(
            f"{name} shown {r['shown']:.2f} covered {r['covered']:.2f}" for name, r in rounds[-1].items()),
            flush=True)
    server.shutdown()
    reference = next(iter(programs))
    print(f"\nshare of one core, median of {args.rounds} rounds; difference against {reference}, 95 % interval")
    for name in programs:
        for state in ("shown", "covered"):
            line = f"{name:>10} {state:>8}: {statistics.median(r[name][state] for r in rounds):.3f}"
            if name != reference:
                difference = compare([(r[name][state], r[reference][state]) for r in rounds], "difference")
                line += (f"   {difference['estimate']:+.3f} [{difference['low']:+.3f}, {difference['high']:+.3f}]")
            print(line)


if __name__ == "__main__":
    main()
