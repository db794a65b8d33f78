"""What checking the stored top-level rule list costs on the way to the first
request, against compiling it afresh each start (and against no rules at
all): exec of bench/rules_start.cpp's program to the page's first request on
a server of 127.0.0.1, in paired rounds on one display, the modes' order
shuffled in every round. Each mode keeps one profile for the whole run, so
"stored" finds its list compiled and its digest written (one start before
the rounds does that). Reports the medians and, for each mode against
"stored", the mean paired difference with a 95 % bootstrap interval.
    PYTHONPATH=tests/support python3 bench/rules_first_request.py BUILD_DIR [--rounds N]"""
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

MODES = ("stored", "fresh", "none")
RESAMPLES = 4000
TIMEOUT_S = 30.0


class FirstRequest:
    def __init__(self):
        self.seen = None
        self.event = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if owner.seen is None:
                    owner.seen = time.monotonic()
                    owner.event.set()
                body = b"<body style='background:#146e46'>game</body>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self):
        self.seen = None
        self.event.clear()


def one_start(program, mode, server, profile, display):
    server.reset()
    started = time.monotonic()
    process = subprocess.Popen([program, mode, server.url, profile], env=display.env(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        if not server.event.wait(TIMEOUT_S):
            raise RuntimeError(f"{mode}: no request within {TIMEOUT_S} s")
        first = (server.seen - started) * 1000.0
    finally:
        processes.end(process, 10)
        stderr = process.stderr.read()
        process.stderr.close()
    said = [line.split()[1] for line in stderr.splitlines() if line.startswith("rules ")]
    if not said:
        raise RuntimeError(f"{mode}: the program said nothing of its rules: {stderr}")
    return first, float(said[0])


def interval(values, chooser):
    means = sorted(statistics.fmean(chooser.choices(values, k=len(values))) for _ in range(RESAMPLES))
    return statistics.fmean(values), means[int(RESAMPLES * 0.025)], means[int(RESAMPLES * 0.975) - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=20)
    arguments = parser.parse_args()
    program = os.path.join(arguments.build, "bench", "ossaria_rules_start")
    chooser = random.Random(27)
    home = tempfile.mkdtemp(prefix="ossaria-rules-bench-")
    server = FirstRequest()
    display = xvfb.Display(1920, 1200, 96)
    times = {mode: [] for mode in MODES}
    rules = {mode: [] for mode in MODES}
    try:
        profiles = {mode: os.path.join(home, mode) for mode in MODES}
        for mode in MODES:
            one_start(program, mode, server, profiles[mode], display)  # compiles "stored"'s list
        for round_number in range(arguments.rounds):
            order = list(MODES)
            chooser.shuffle(order)
            for mode in order:
                first, rules_ms = one_start(program, mode, server, profiles[mode], display)
                times[mode].append(first)
                rules[mode].append(rules_ms)
            print(f"round {round_number + 1}: " + ", ".join(f"{m} {times[m][-1]:.1f} ms" for m in MODES), flush=True)
    finally:
        display.stop()
        server.httpd.shutdown()
        shutil.rmtree(home, True)
    print()
    print(f"{arguments.rounds} paired rounds (ms): exec to the first request, and the rules step alone "
          "(first store call to the list installed, the program's own clock)")
    print()
    print("| mode | first request, median | difference to stored, mean [95 %] | rules step, median "
          "| difference to stored, mean [95 %] |")
    print("|---|---|---|---|---|")
    for mode in MODES:
        line = f"| {mode} |"
        for figures in (times, rules):
            line += f" {statistics.median(figures[mode]):.1f} |"
            if mode == "stored":
                line += " |"
                continue
            mean, low, high = interval([a - b for a, b in zip(figures[mode], figures["stored"])], chooser)
            line += f" {mean:+.1f} [{low:+.1f}, {high:+.1f}] |"
        print(line)


if __name__ == "__main__":
    main()
