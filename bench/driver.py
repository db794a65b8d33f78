"""Measures the launcher against the engine's floor and two browsers a player
might use instead, interleaved round by round so that every ratio comes from
one machine state; runs the micro-benchmarks; writes a JSON file, a Markdown
table and a chart. Reports only: it never fails on a figure.

Run through bench/run, which installs and builds what this needs."""
import argparse
import datetime
import http.server
import json
import math
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

LAUNCH_TIMEOUT = 30.0    # exec to load event, at most
STOP_TIMEOUT = 10.0      # SIGTERM to exit, before SIGKILL
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# A static page: no timers, no animation, no caret, nothing that asks the
# engine to wake up once it has loaded. The beacon marks the load event.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Ossaria bench</title>
<style>body{font:16px sans-serif;margin:40px;background:#f4efe6;color:#222}
.box{border:1px solid #999;padding:16px;max-width:40em}</style></head>
<body><div class="box"><h1>A static page</h1>
<p>Nothing on this page moves or asks for anything after it has loaded.</p></div>
<script>addEventListener('load', () => { fetch('/beacon', { cache: 'no-store' }); });</script>
</body></html>
"""


# ---------------------------------------------------------------------------
# The page server: 127.0.0.1 only, every request recorded with its time.

class PageServer:
    def __init__(self):
        self.requests = []      # (monotonic time, path)
        self.lock = threading.Lock()
        self.page_requested = threading.Event()
        self.loaded = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                now = time.monotonic()
                path = urllib.parse.urlsplit(self.path).path
                with server.lock:
                    server.requests.append((now, path))
                if path == "/":
                    server.page_requested.set()
                    self.reply(200, PAGE.encode(), "text/html; charset=utf-8")
                elif path == "/beacon":
                    server.loaded.set()
                    self.reply(204, b"", "text/plain")
                else:
                    self.reply(404, b"not here", "text/plain")

            def reply(self, status, body, content_type):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def first_time(self, path):
        with self.lock:
            return next((t for t, p in self.requests if p == path), None)

    def requests_after(self, moment):
        with self.lock:
            return [p for t, p in self.requests if t > moment]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---------------------------------------------------------------------------
# X displays

class Display:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-dpi", "96",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# ---------------------------------------------------------------------------
# /proc

def read_text(path):
    try:
        with open(path) as file:
            return file.read()
    except OSError:
        return None


def stat_fields(pid):
    """Fields of /proc/PID/stat after the command name, numbered as in proc(5) from 3."""
    text = read_text(f"/proc/{pid}/stat")
    if text is None:
        return None
    rest = text.rsplit(")", 1)[1].split()
    return {number: value for number, value in zip(range(3, 3 + len(rest)), rest)}


def process_tree(root, session):
    """The root, every descendant of it, and every process of its session
    (which keeps a daemonising child in view)."""
    children = {}
    in_session = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(entry)
        if fields is None:
            continue
        pid = int(entry)
        children.setdefault(int(fields[4]), []).append(pid)
        if int(fields[6]) == session:
            in_session.add(pid)
    found = set()
    pending = [root] if os.path.exists(f"/proc/{root}") else []
    while pending:
        pid = pending.pop()
        if pid in found:
            continue
        found.add(pid)
        pending.extend(children.get(pid, []))
    return found | in_session


def command_name(pid):
    return (read_text(f"/proc/{pid}/comm") or "?").strip()


def memory_of(pids):
    """Summed PSS and RSS in KiB, and each process's share."""
    total_pss = total_rss = 0
    each = []
    for pid in sorted(pids):
        text = read_text(f"/proc/{pid}/smaps_rollup")
        if text is None:
            continue
        values = dict(re.findall(r"^(Rss|Pss):\s+(\d+) kB", text, re.M))
        pss, rss = int(values.get("Pss", 0)), int(values.get("Rss", 0))
        total_pss += pss
        total_rss += rss
        each.append({"name": command_name(pid), "pss_kib": pss, "rss_kib": rss})
    return total_pss, total_rss, each


def task_switches(pids):
    """{(pid, tid): (name, context switches)} for every thread of `pids`."""
    switches = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            text = read_text(f"/proc/{pid}/task/{tid}/status")
            if text is None:
                continue
            values = dict(re.findall(r"^(voluntary_ctxt_switches|nonvoluntary_ctxt_switches):\s+(\d+)", text, re.M))
            count = int(values.get("voluntary_ctxt_switches", 0)) + int(values.get("nonvoluntary_ctxt_switches", 0))
            name = (read_text(f"/proc/{pid}/task/{tid}/comm") or "?").strip()
            switches[(pid, int(tid))] = (name, count)
    return switches


def cpu_ticks(pids):
    """{pid: utime + stime} in clock ticks, all threads of each process."""
    ticks = {}
    for pid in pids:
        fields = stat_fields(pid)
        if fields is not None:
            ticks[pid] = int(fields[14]) + int(fields[15])
    return ticks


def idle_window(root, session, seconds):
    """Wake-ups (context switches) and CPU time over `seconds` of idling."""
    pids_before = process_tree(root, session)
    switches_before = task_switches(pids_before)
    ticks_before = cpu_ticks(pids_before)
    wait_before = main_thread_wait(root)
    started = time.monotonic()
    time.sleep(seconds)
    wait_after = main_thread_wait(root)
    pids_after = process_tree(root, session)
    switches_after = task_switches(pids_after)
    ticks_after = cpu_ticks(pids_after)
    elapsed = time.monotonic() - started

    # A thread that started during the window counts from zero; one that
    # ended during it is lost, which the thread counts show.
    deltas = {key: count - switches_before.get(key, (name, 0))[1]
              for key, (name, count) in switches_after.items()}
    main = deltas.get((root, root), 0)
    ui_process = sum(d for (pid, _), d in deltas.items() if pid == root)
    everything = sum(deltas.values())
    cpu = sum(t - ticks_before.get(pid, 0) for pid, t in ticks_after.items())
    busiest = sorted(((d, "(main) " + switches_after[key][0] if key == (root, root) else switches_after[key][0],
                       key[0] == root) for key, d in deltas.items() if d > 0), reverse=True)[:8]
    return {
        "seconds": elapsed,
        "main_thread_wakeups_per_s": main / elapsed,
        "ui_process_wakeups_per_s": ui_process / elapsed,
        "all_wakeups_per_s": everything / elapsed,
        "cpu_ms": cpu * 1000.0 / CLOCK_TICKS,
        "main_thread_poll_timeout_ms": [wait_before[1], wait_after[1]],
        "threads_before": len(switches_before),
        "threads_after": len(switches_after),
        "busiest_threads": [{"thread": name, "in_ui_process": ui, "wakeups_per_s": d / elapsed}
                            for d, name, ui in busiest],
    }


# ---------------------------------------------------------------------------
# The four programs

def base_env(display, home):
    env = {key: value for key, value in os.environ.items()
           if key not in ("APPDATA", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY")}
    env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               LANG="C.UTF-8", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    return env


def launcher_command(build, home, url):
    folder = os.path.join(home, "data", "ossaria")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "server.txt"), "w") as file:
        file.write(url.rstrip("/") + "\n")
    return [os.path.join(build, "ossaria")]


def floor_command(build, home, url):
    folder = os.path.join(home, "profile")
    os.makedirs(folder, exist_ok=True)
    return [os.path.join(build, "bench", "ossaria_floor"), url, folder]


def floor_no_gpu_command(build, home, url):
    return floor_command(build, home, url) + ["no-gpu"]


def chromium_command(build, home, url):
    command = ["chromium", f"--app={url}", f"--user-data-dir={os.path.join(home, 'chromium')}",
               "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--disable-quic",
               "--window-size=1280,800"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command


def surf_command(build, home, url):
    return ["surf", url]


def resize_to_launcher_size(run, display):
    """surf has no size option and opens at 800 x 600; memory follows the
    window's area, so it gets the others' 1280 x 800 once loaded."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.process.pid)],
                           env=env, capture_output=True, text=True, timeout=10).stdout.split()
    for window in found:
        subprocess.run(["xdotool", "windowsize", window, "1280", "800"], env=env,
                       capture_output=True, timeout=10)
    return bool(found)


CANDIDATES = [
    ("launcher", "ossaria (launcher)", launcher_command),
    ("floor", "engine floor", floor_command),
    ("chromium", "chromium --app", chromium_command),
    ("surf", "surf", surf_command),
]
# Only with --no-gpu-floor: the floor with the engine's GPU compositing off.
NO_GPU_FLOOR = ("floor_no_gpu", "floor, no GPU compositing", floor_no_gpu_command)


class Run:
    """One start of one program, with its own home folder, page server and
    process session; stop() ends every process of it."""

    def __init__(self, make_command, build, display):
        self.home = tempfile.mkdtemp(prefix="ossaria-bench-")
        self.server = PageServer()
        self.command = make_command(build, self.home, self.server.url)
        self.env = base_env(display, self.home)
        self.process = None

    def start(self):
        self.log = open(os.path.join(self.home, "output.log"), "wb")
        self.exec_time = time.monotonic()
        self.process = subprocess.Popen(self.command, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, start_new_session=True)

    def wait_loaded(self):
        deadline = self.exec_time + LAUNCH_TIMEOUT
        while not self.server.loaded.wait(0.25):
            if self.process.poll() is not None or time.monotonic() > deadline:
                return False
        return True

    def pids(self):
        return process_tree(self.process.pid, self.process.pid)

    def stop(self):
        try:
            if self.process is not None:
                remaining = self.pids()
                if self.process.poll() is None:
                    self.process.send_signal(signal.SIGTERM)
                    try:
                        self.process.wait(STOP_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        self.process.kill()
                        self.process.wait()
                # Whatever of the run outlives its main process goes too.
                deadline = time.monotonic() + STOP_TIMEOUT
                while time.monotonic() < deadline:
                    # A zombie has ended; it only waits for its new parent to reap it.
                    remaining = {pid for pid in remaining | self.pids()
                                 if pid != self.process.pid and (stat_fields(pid) or {3: "Z"})[3] != "Z"}
                    if not remaining:
                        break
                    time.sleep(0.1)
                for pid in remaining:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
        finally:
            if getattr(self, "log", None):
                self.log.close()
            self.server.stop()
            shutil.rmtree(self.home, ignore_errors=True)


def measure(make_command, build, display, settle, idle_seconds):
    run = Run(make_command, build, display)
    resize = make_command is surf_command
    try:
        run.start()
        if not run.wait_loaded():
            status = run.process.poll()
            return {"ok": False, "why": "no load event" if status is None else f"exited with {status}"}
        page_time = run.server.first_time("/")
        load_time = run.server.first_time("/beacon")
        resized = resize_to_launcher_size(run, display) if resize else None
        time.sleep(settle)
        pids = run.pids()
        pss, rss, each = memory_of(pids)
        result = {
            "ok": True,
            "first_request_ms": (page_time - run.exec_time) * 1000.0,
            "load_ms": (load_time - run.exec_time) * 1000.0,
            "pss_mib": pss / 1024.0,
            "rss_mib": rss / 1024.0,
            "processes": sorted(each, key=lambda p: -p["pss_kib"]),
        }
        if resized is not None:
            result["resized_to_1280x800"] = resized
        if idle_seconds > 0:
            idle_start = time.monotonic()
            result["idle"] = idle_window(run.process.pid, run.process.pid, idle_seconds)
            result["idle"]["requests"] = run.server.requests_after(idle_start)
        return result
    finally:
        run.stop()


# ---------------------------------------------------------------------------
# The main thread's waits: what it sleeps in and for how long it may sleep.

def main_thread_wait(pid):
    """(system call, poll timeout in ms or None) the main thread sleeps in now."""
    fields = (read_text(f"/proc/{pid}/task/{pid}/syscall") or "").split()
    if not fields or not fields[0].isdigit():
        return (fields[0] if fields else "?", None)
    number = int(fields[0])
    if number == 7 and len(fields) > 3:      # poll(fds, nfds, timeout)
        timeout = int(fields[3], 16) & 0xFFFFFFFF
        return ("poll", timeout - (1 << 32) if timeout >= 1 << 31 else timeout)
    return (str(number), None)


TRACE_LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(poll|ppoll|epoll_wait|epoll_pwait|timerfd_settime)\((.*)$")
RESUMED_LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+<\.\.\. (poll|ppoll|epoll_wait|epoll_pwait) resumed>.*= (\d+)")


def main_thread_timeline(make_command, build, display, settle, until):
    """strace of every thread from the load event to `until` seconds after
    exec: each poll of the main thread with its timeout, and every timerfd
    armed. The poll in progress when strace attaches is read from /proc."""
    if shutil.which("strace") is None:
        return {"ok": False, "why": "strace is not installed"}
    run = Run(make_command, build, display)
    tracer = None
    try:
        run.start()
        if not run.wait_loaded():
            return {"ok": False, "why": "no load event"}
        pid = run.process.pid
        trace_path = os.path.join(run.home, "strace.txt")
        exec_wall = time.time() - (time.monotonic() - run.exec_time)
        at_attach = main_thread_wait(pid)
        attached = time.monotonic() - run.exec_time
        tracer = subprocess.Popen(
            ["strace", "-f", "-ttt", "-o", trace_path, "-e",
             "trace=poll,ppoll,epoll_wait,epoll_pwait,timerfd_settime", "-p", str(pid)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(max(1.0, until - (time.monotonic() - run.exec_time)))
        at_end = main_thread_wait(pid)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(STOP_TIMEOUT)
        tracer = None
        polls, timers, other_threads = [], 0, {}
        with open(trace_path) as trace:
            for line in trace:
                match = TRACE_LINE.match(line)
                if not match:
                    continue
                tid, moment, call, rest = int(match.group(1)), float(match.group(2)), match.group(3), match.group(4)
                if tid != pid:
                    other_threads[tid] = other_threads.get(tid, 0) + 1
                    continue
                if call == "timerfd_settime":
                    timers += 1
                elif call == "poll":
                    head = rest.split(") =", 1)[0].split(" <", 1)[0]
                    timeout = int(head.rsplit(",", 1)[-1].strip())
                    polls.append({"at_s": round(moment - exec_wall, 3), "timeout_ms": timeout})
        names = {}
        for tid in other_threads:
            names[tid] = (read_text(f"/proc/{pid}/task/{tid}/comm") or "?").strip()
        # The main thread's sleeps once the page has settled: each poll call
        # there is one wake-up, and a finite timeout a timer on the main loop.
        load = run.server.first_time("/beacon") - run.exec_time
        idle = [p for p in polls if p["at_s"] >= load + settle]
        return {
            "ok": True,
            "load_s": round(run.server.first_time("/beacon") - run.exec_time, 3),
            "attached_s": round(attached, 3),
            "until_s": until,
            "wait_at_attach": {"call": at_attach[0], "timeout_ms": at_attach[1]},
            "wait_at_end": {"call": at_end[0], "timeout_ms": at_end[1]},
            "main_thread_polls": polls,
            "idle_from_s": round(load + settle, 3),
            "main_thread_idle_wakeups": len(idle),
            "main_thread_idle_finite_timeouts": sorted({p["timeout_ms"] for p in idle if p["timeout_ms"] > 0}),
            "main_thread_timerfd_settime": timers,
            "other_threads_waits": sorted(((n, names.get(t, "?")) for t, n in other_threads.items()),
                                          reverse=True)[:8],
        }
    finally:
        if tracer is not None and tracer.poll() is None:
            tracer.kill()
            tracer.wait()
        run.stop()


def named_main_loop_timers(make_command, build, display, settle, until):
    """Runs the program under gdb and lists the named GLib timers its main
    thread arms that fall due after the page has settled."""
    if shutil.which("gdb") is None:
        return {"ok": False, "why": "gdb is not installed"}
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "main_loop_timers.gdb")

    def under_gdb(build_folder, home, url):
        return ["gdb", "-batch", "-x", script, "--args"] + make_command(build_folder, home, url)

    run = Run(under_gdb, build, display)
    try:
        run.start()
        if not run.wait_loaded():
            return {"ok": False, "why": "no load event"}
        time.sleep(max(1.0, until - (time.monotonic() - run.exec_time)))
        run.log.flush()
        with open(os.path.join(run.home, "output.log"), errors="replace") as log:
            text = log.read()
        exec_us = run.exec_time * 1e6
        idle_from = run.server.first_time("/beacon") - run.exec_time + settle
        # In call order: a due time arms the timer, -1 stops it. One still
        # armed for later than the end of the trace will wake the loop again.
        timers = {}
        for due, name in re.findall(r"^READY-TIME (-?\d+) (.+)$", text, re.M):
            entry = timers.setdefault(name.strip(), {"due_after_settle_s": [], "pending_at_end_s": None})
            if int(due) < 0:
                entry["pending_at_end_s"] = None
                continue
            due_s = round((int(due) - exec_us) / 1e6, 2)
            entry["pending_at_end_s"] = due_s if due_s > until else None
            if due_s >= idle_from:
                entry["due_after_settle_s"].append(due_s)
        timers = {name: entry for name, entry in timers.items()
                  if entry["due_after_settle_s"] or entry["pending_at_end_s"] is not None}
        return {"ok": True, "idle_from_s": round(idle_from, 2), "until_s": until, "timers": timers}
    finally:
        run.stop()


# ---------------------------------------------------------------------------
# Micro-benchmarks and the binary

def micro_benchmarks(build, out):
    raw = os.path.join(out, "micro_raw.json")
    subprocess.run([os.path.join(build, "bench", "ossaria_micro_bench"), "--benchmark_repetitions=5",
                    "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.1",
                    f"--benchmark_out={raw}", "--benchmark_out_format=json"],
                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(out, "micro_stderr.txt"), "w"),
                   check=True, timeout=600)
    with open(raw) as file:
        report = json.load(file)
    results = {}
    for entry in report["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        results[entry["run_name"]] = {
            "ns_per_call": entry["real_time"] if entry["time_unit"] == "ns" else None,
            "bytes_per_second": entry.get("bytes_per_second"),
            "allocs_per_call": entry.get("allocs_per_call"),
        }
    for name, value in results.items():
        if value["ns_per_call"] is None:
            raise SystemExit(f"unexpected time unit for {name}")
    return results


def stripped_size(path, out):
    copy = os.path.join(out, os.path.basename(path) + ".stripped")
    subprocess.run(["strip", "-o", copy, path], check=True)
    size = os.path.getsize(copy)
    sections = {}
    listing = subprocess.run(["size", "-A", copy], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith(".") and parts[1].isdigit():
            sections[parts[0]] = int(parts[1])
    os.remove(copy)
    return {"bytes": size, "largest_sections": dict(sorted(sections.items(), key=lambda s: -s[1])[:4])}


# ---------------------------------------------------------------------------
# The machine

def command_output(*command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return ""


def package_version(name):
    return command_output("dpkg-query", "-W", "-f=${Version}", name)


def busiest_processes():
    """The machine's busiest processes by name, to tell what else was running."""
    listing = command_output("ps", "-eo", "pcpu=,comm=", "--sort=-pcpu")
    return [line.strip() for line in listing.splitlines()[:6]]


def machine():
    memory = re.search(r"MemTotal:\s+(\d+) kB", read_text("/proc/meminfo") or "")
    cpu = re.search(r"^model name\s*:\s*(.+)$", read_text("/proc/cpuinfo") or "", re.M)
    return {
        "nproc": os.cpu_count(),
        "cpu": cpu.group(1) if cpu else "?",
        "memory_gib": round(int(memory.group(1)) / 1024 / 1024, 1) if memory else None,
        "kernel": platform.release(),
        "os": (re.search(r'^PRETTY_NAME="(.+)"', read_text("/etc/os-release") or "", re.M) or [None, "?"])[1],
        "webkitgtk": command_output("pkg-config", "--modversion", "webkit2gtk-4.1"),
        "gtk": command_output("pkg-config", "--modversion", "gtk+-3.0"),
        "chromium": command_output("chromium", "--version"),
        "surf": package_version("surf"),
        "compiler": command_output("c++", "--version").splitlines()[0] if command_output("c++", "--version") else "?",
    }


def load_average():
    return (read_text("/proc/loadavg") or "").split()[:3]


# ---------------------------------------------------------------------------
# Figures

def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


FIGURES = [
    ("first_request_ms", "exec to first page request", "ms", lambda r: r["first_request_ms"]),
    ("load_ms", "exec to load event", "ms", lambda r: r["load_ms"]),
    ("pss_mib", "summed PSS, page loaded", "MiB", lambda r: r["pss_mib"]),
    ("rss_mib", "summed RSS, page loaded", "MiB", lambda r: r["rss_mib"]),
    ("main_wakeups", "idle: main thread wake-ups", "/s", lambda r: r["idle"]["main_thread_wakeups_per_s"]),
    ("ui_wakeups", "idle: UI process wake-ups (all its threads)", "/s", lambda r: r["idle"]["ui_process_wakeups_per_s"]),
    ("all_wakeups", "idle: wake-ups of all processes", "/s", lambda r: r["idle"]["all_wakeups_per_s"]),
    ("idle_cpu_ms", "idle: CPU time over the window, all processes", "ms", lambda r: r["idle"]["cpu_ms"]),
]


def figures_of(runs):
    good = [r for r in runs if r.get("ok")]
    table = {}
    for key, _, _, pick in FIGURES:
        values = []
        for r in good:
            try:
                values.append(pick(r))
            except KeyError:
                pass
        table[key] = summary(values)
    table["runs_ok"] = len(good)
    table["runs_failed"] = [r.get("why") for r in runs if not r.get("ok")]
    return table


def ratio(figures, a, b, key):
    x, y = figures[a][key], figures[b][key]
    if not x or not y or y["median"] == 0:
        return None
    return x["median"] / y["median"]


def targets(result):
    figures = result["figures"]
    checks = []

    def check(name, value, limit, shown=None):
        verdict = "n/a" if value is None else ("PASS" if value <= limit else "MISS")
        checks.append({"target": name, "value": value, "limit": limit, "shown": shown, "verdict": verdict})

    check("exec to first request / floor", ratio(figures, "launcher", "floor", "first_request_ms"), 1.03)
    check("exec to first request / chromium --app", ratio(figures, "launcher", "chromium", "first_request_ms"), 0.85)
    check("summed PSS / floor", ratio(figures, "launcher", "floor", "pss_mib"), 1.05)
    check("summed PSS / chromium --app", ratio(figures, "launcher", "chromium", "pss_mib"), 0.75)
    mine, floor = figures["launcher"]["main_wakeups"], figures["floor"]["main_wakeups"]
    if mine and floor:
        # "No more often than the floor": compared as medians; equal counts pass.
        checks.append({"target": "idle main-thread wake-ups <= floor's",
                       "value": mine["median"], "limit": floor["median"], "shown": None,
                       "verdict": "PASS" if mine["median"] <= floor["median"] else "MISS"})
    timelines = result.get("main_thread_timeline", {})
    mine, floor = timelines.get("launcher", {}), timelines.get("floor", {})
    if mine.get("ok") and floor.get("ok"):
        # After start-up the main thread should sleep in poll with no timeout,
        # as the floor's does once the engine's own one-off timers have run.
        checks.append({"target": f"main thread, load + settle to {mine['until_s']:.0f} s after exec (strace): "
                                 "wake-ups <= floor's",
                       "value": mine["main_thread_idle_wakeups"], "limit": floor["main_thread_idle_wakeups"],
                       "shown": None, "verdict": "PASS" if mine["main_thread_idle_wakeups"] <=
                       floor["main_thread_idle_wakeups"] else "MISS"})
        end = mine["wait_at_end"]
        checks.append({"target": f"main thread at {mine['until_s']:.0f} s: sleeps in poll with no timeout "
                                 f"(floor: {floor['wait_at_end']['call']} {floor['wait_at_end']['timeout_ms']} ms)",
                       "value": f"{end['call']} {end['timeout_ms']} ms", "limit": "poll -1 ms", "shown": None,
                       "verdict": "PASS" if end["call"] == "poll" and end["timeout_ms"] == -1 else "MISS"})
        checks.append({"target": "main thread arms no timerfd (timerfd_settime calls)",
                       "value": mine["main_thread_timerfd_settime"], "limit": 0, "shown": None,
                       "verdict": "PASS" if mine["main_thread_timerfd_settime"] == 0 else "MISS"})
    micro = result["micro"]
    for name, expected in (("server_origin_typical", 1), ("server_origin_1mib", 1),
                           ("server_origin_no_address", 0), ("server_origin_empty_authority", 0),
                           ("server_origin_1mib_no_address", 0)):
        got = micro.get(name, {}).get("allocs_per_call")
        checks.append({"target": f"{name}: allocations per call == {expected}", "value": got, "limit": expected,
                       "shown": None, "verdict": "n/a" if got is None else ("PASS" if round(got, 3) == expected else "MISS")})
    short = micro.get("server_origin_short", {}).get("allocs_per_call")
    checks.append({"target": "server_origin_short: allocations per call (10-byte result fits std::string's own buffer)",
                   "value": short, "limit": 1, "shown": None,
                   "verdict": "n/a" if short is None else ("PASS" if short <= 1 else "MISS")})
    # "memchr-like": a search for any of three characters over the same
    # bytes at no less than a quarter of a one-character memchr (three
    # bounded passes at most) and no slower than the C library's strpbrk.
    memchr_rate = micro.get("baseline_memchr_1mib", {}).get("bytes_per_second")
    strpbrk_rate = micro.get("baseline_strpbrk_1mib", {}).get("bytes_per_second")
    for name, label in (("server_origin_view_1mib", "server_origin_view, 1 MiB"),):
        rate = micro.get(name, {}).get("bytes_per_second")
        for base, limit, base_label in ((memchr_rate, 0.25, "memchr"), (strpbrk_rate, 1.0, "strpbrk")):
            value = rate / base if rate and base else None
            checks.append({"target": f"{label}: speed / {base_label}", "value": value, "limit": limit,
                           "shown": None, "verdict": "n/a" if value is None else
                           ("PASS" if value >= limit else "MISS")})
    size = result["binary"]["launcher_stripped"]["bytes"]
    checks.append({"target": "stripped launcher binary", "value": size, "limit": 300 * 1000, "shown": None,
                   "verdict": "PASS" if size <= 300 * 1000 else "MISS"})
    return checks


def format_value(value):
    if value is None:
        return "—"
    if isinstance(value, float):
        return f"{value:.3g}" if abs(value) < 100 else f"{value:.0f}"
    return str(value)


def markdown(result):
    names = [label for _, label, _ in CANDIDATES]
    keys = [key for key, _, _ in CANDIDATES]
    lines = ["| figure (median, min–max) | " + " | ".join(names) + " |",
             "|---|" + "---|" * len(names)]
    for key, title, unit, _ in FIGURES:
        cells = []
        for candidate in keys:
            f = result["figures"][candidate][key]
            cells.append("—" if f is None else
                         f"{format_value(f['median'])} ({format_value(f['min'])}–{format_value(f['max'])})")
        lines.append(f"| {title} ({unit}) | " + " | ".join(cells) + " |")
    lines.append("| runs measured | " + " | ".join(str(result["figures"][k]["runs_ok"]) for k in keys) + " |")
    lines += ["", "| target | measured | limit | verdict |", "|---|---|---|---|"]
    for check in [c for c in result["targets"] if "workload" not in c]:
        value = check["value"]
        if isinstance(value, dict):
            value = ", ".join(f"{k}: {v}" for k, v in value.items()) or "no poll seen"
        lines.append(f"| {check['target']} | {format_value(value)} | {format_value(check['limit'])} | {check['verdict']} |")
    timelines = result.get("main_thread_timeline", {})
    if timelines:
        lines += ["", "| main thread from load + settle to the trace's end (strace) | wake-ups | finite poll timeouts "
                  "(ms) | sleeping in at the end |", "|---|---|---|---|"]
        for key, t in timelines.items():
            if t.get("ok"):
                lines.append(f"| {key}: {t['idle_from_s']:.1f} s to {t['until_s']:.0f} s after exec | "
                             f"{t['main_thread_idle_wakeups']} | "
                             f"{', '.join(map(str, t['main_thread_idle_finite_timeouts'])) or 'none'} | "
                             f"{t['wait_at_end']['call']}, timeout {t['wait_at_end']['timeout_ms']} ms |")
            else:
                lines.append(f"| {key} | {t.get('why')} | | |")
    named = result.get("named_main_loop_timers", {})
    if named:
        lines += ["", "| main-loop timer (gdb), due after load + settle | " + " | ".join(named) + " |",
                  "|---|" + "---|" * len(named)]
        names = sorted({name for n in named.values() if n.get("ok") for name in n["timers"]})
        for name in names:
            cells = []
            for n in named.values():
                entry = n.get("timers", {}).get(name) if n.get("ok") else None
                if entry is None:
                    cells.append("—")
                else:
                    pending = entry["pending_at_end_s"]
                    cells.append(", ".join(f"{d:.1f} s" for d in entry["due_after_settle_s"]) +
                                 ("" if pending is None else f"; still armed for {pending:.1f} s"))
            lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines += ["", "| micro-benchmark | ns/call | bytes/s | allocations/call |", "|---|---|---|---|"]
    for name, value in result["micro"].items():
        rate = value["bytes_per_second"]
        shown_rate = "—" if rate is None else next(f"{rate / scale:.3g} {unit}" for scale, unit in
                                                    ((1e12, "T"), (1e9, "G"), (1e6, "M"), (1, ""))
                                                    if rate >= scale or scale == 1)
        lines.append(f"| {name} | {value['ns_per_call']:.4g} | {shown_rate} | {format_value(value['allocs_per_call'])} |")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# The chart: one SVG of six panels, turned into PNG by ImageMagick.

def chart_number(value):
    return f"{value:.0f}" if abs(value) >= 100 else f"{value:.3g}"


def nice_ceiling(value):
    """The smallest of 1, 2, 4, 6, 8 times a power of ten that is >= value."""
    magnitude = 10 ** math.floor(math.log10(value)) if value > 0 else 1
    return next(step * magnitude for step in (1, 2, 4, 6, 8, 10) if value <= step * magnitude)


COLOURS = {"launcher": "#c0392b", "floor": "#7f8c8d", "chromium": "#2e86c1", "surf": "#27ae60"}


def chart_svg(result):
    panels = [("first_request_ms", "exec → first request (ms)"), ("load_ms", "exec → load event (ms)"),
              ("pss_mib", "summed PSS, loaded (MiB)"), ("rss_mib", "summed RSS, loaded (MiB)"),
              ("main_wakeups", "idle main-thread wake-ups (/s)"), ("all_wakeups", "idle wake-ups, all processes (/s)")]
    width, height, columns = 1200, 760, 3
    panel_w, panel_h = width / columns, (height - 80) / 2
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="DejaVu Sans">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             '<text x="20" y="32" font-size="20" font-weight="bold">Ossaria launcher against the engine floor and '
             'the peers (median, bar; min–max, whisker)</text>']
    x_legend = 20
    for key, label, _ in CANDIDATES:
        parts.append(f'<rect x="{x_legend}" y="46" width="14" height="14" fill="{COLOURS[key]}"/>')
        parts.append(f'<text x="{x_legend + 20}" y="58" font-size="14">{label}</text>')
        x_legend += 220
    for index, (figure, title) in enumerate(panels):
        left = (index % columns) * panel_w + 60
        top = 80 + (index // columns) * panel_h + 30
        plot_w, plot_h = panel_w - 80, panel_h - 70
        values = [result["figures"][key][figure] for key, _, _ in CANDIDATES]
        top_value = nice_ceiling(max([v["max"] for v in values if v] + [1e-9]) * 1.08)
        parts.append(f'<text x="{left}" y="{top - 10}" font-size="15" font-weight="bold">{title}</text>')
        parts.append(f'<line x1="{left}" y1="{top + plot_h}" x2="{left + plot_w}" y2="{top + plot_h}" stroke="black"/>')
        parts.append(f'<line x1="{left}" y1="{top}" x2="{left}" y2="{top + plot_h}" stroke="black"/>')
        for tick in range(5):
            value = top_value * tick / 4
            y = top + plot_h - plot_h * tick / 4
            parts.append(f'<line x1="{left - 4}" y1="{y}" x2="{left}" y2="{y}" stroke="black"/>')
            parts.append(f'<text x="{left - 6}" y="{y + 4}" font-size="11" text-anchor="end">{chart_number(value)}</text>')
        bar_w = plot_w / len(values) * 0.6
        for slot, ((key, _, _), value) in enumerate(zip(CANDIDATES, values)):
            if not value:
                continue
            centre = left + plot_w * (slot + 0.5) / len(values)
            scale = plot_h / top_value
            bar_top = top + plot_h - value["median"] * scale
            parts.append(f'<rect x="{centre - bar_w / 2}" y="{bar_top}" width="{bar_w}" '
                         f'height="{value["median"] * scale}" fill="{COLOURS[key]}"/>')
            low, high = top + plot_h - value["min"] * scale, top + plot_h - value["max"] * scale
            parts.append(f'<line x1="{centre}" y1="{low}" x2="{centre}" y2="{high}" stroke="black" stroke-width="1.5"/>')
            for y in (low, high):
                parts.append(f'<line x1="{centre - 6}" y1="{y}" x2="{centre + 6}" y2="{y}" stroke="black"/>')
            parts.append(f'<text x="{centre}" y="{bar_top - 4 if high > bar_top - 16 else high - 4}" font-size="11" '
                         f'text-anchor="middle">{chart_number(value["median"])}</text>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


# ---------------------------------------------------------------------------

WORKLOADS = ["start", "steps", "heavy", "frames", "input", "soak"]
DEFAULT_WORKLOADS = "start,steps,heavy,frames,input"


def listed(text):
    """The names of a comma-separated option, none for an empty one."""
    return [name for name in text.split(",") if name]


def main():
    # The workload modules import this one by name; they get this instance.
    sys.modules.setdefault("driver", sys.modules[__name__])
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="build folder with ossaria and bench/ossaria_floor")
    parser.add_argument("--out", required=True, help="folder for results.json, results.md, chart.png")
    parser.add_argument("--runs", type=int, default=10, help="measured rounds (each runs all four programs)")
    parser.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the load event before measuring")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of each idle window")
    parser.add_argument("--shown-command", default="bench/run", help="the command to record as the run's")
    parser.add_argument("--timeline", type=float, default=35.0,
                        help="seconds after exec to which the main thread's waits are traced")
    parser.add_argument("--name-timers", action="store_true",
                        help="also run the launcher and the floor under gdb to name their main-loop timers")
    parser.add_argument("--no-gpu-floor", action="store_true",
                        help="add a fifth program: the floor with GPU compositing off")
    parser.add_argument("--skip-micro", action="store_true", help="leave the micro-benchmarks out")
    parser.add_argument("--only", default="", help="comma-separated candidates (default: all)")
    parser.add_argument("--workloads", default=DEFAULT_WORKLOADS,
                        help=f"comma-separated, of {','.join(WORKLOADS)} (default: {DEFAULT_WORKLOADS}; "
                             "'all' adds soak)")
    parser.add_argument("--step-rounds", type=int, default=30, help="steps: rounds of the start-up attribution")
    parser.add_argument("--step-variants", default="",
                        help="steps: comma-separated start-up variants to run (default: all; see VARIANTS in "
                             "bench/startup_steps.py)")
    parser.add_argument("--pair-rounds", type=int, default=60,
                        help="steps: rounds of launcher against floor alone, for the paired ratio")
    parser.add_argument("--milestone-runs", type=int, default=8,
                        help="steps: runs of the launcher and the floor under strace for the milestones")
    parser.add_argument("--game-rounds", type=int, default=3, help="heavy: warm and cold rounds per program")
    parser.add_argument("--frame-seconds", type=float, default=20.0, help="frames: seconds of each scene")
    parser.add_argument("--frame-rounds", type=int, default=1,
                        help="frames: runs of each scene per program, the order reversed every other round")
    parser.add_argument("--frame-variants", default="",
                        help="frames: comma-separated launcher or floor variants to run beside the programs "
                             "(as --input-variants)")
    parser.add_argument("--presses", type=int, default=50, help="input: key presses per program")
    parser.add_argument("--input-fresh", action="store_true",
                        help="input: start every program afresh for each block of ten presses")
    parser.add_argument("--input-variants", default="",
                        help="input: comma-separated launcher variants to time beside the programs "
                             "('all' for every one; see INPUT_VARIANTS in bench/startup_steps.py)")
    parser.add_argument("--soak-minutes", type=float, default=30.0, help="soak: minutes of play")
    parser.add_argument("--soak-variants", default="",
                        help="soak: comma-separated launcher variants to run beside the launcher and the floor "
                             "(of INPUT_VARIANTS in bench/startup_steps.py)")
    parser.add_argument("--soak-sample", type=float, default=30.0, help="soak: seconds between samples")
    parser.add_argument("--soak-cycle", type=float, default=300.0,
                        help="soak: seconds between Ctrl+Shift+S and reconnect cycles")
    arguments = parser.parse_args()
    workloads = WORKLOADS if arguments.workloads == "all" else arguments.workloads.split(",")
    unknown = set(workloads) - set(WORKLOADS)
    if unknown:
        raise SystemExit(f"unknown workloads: {', '.join(sorted(unknown))}")
    os.makedirs(arguments.out, exist_ok=True)
    if arguments.no_gpu_floor:
        CANDIDATES.append(NO_GPU_FLOOR)
        COLOURS[NO_GPU_FLOOR[0]] = "#bdc3c7"
    chosen = [c for c in CANDIDATES if not arguments.only or c[0] in arguments.only.split(",")]
    for tool in ("Xvfb", "chromium", "surf", "xdotool", "strace", "strip", "/usr/bin/convert"):
        if shutil.which(tool) is None:
            raise SystemExit(f"missing {tool}: run scripts/setup-debian build bench")

    started = time.time()
    result = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "command": arguments.shown_command,
        "machine": machine(),
        "load_before": load_average(),
        "busiest_before": busiest_processes(),
        "workloads": workloads,
        "settings": {"runs": arguments.runs, "warmup": arguments.warmup, "settle_s": arguments.settle,
                     "idle_s": arguments.idle, "order": [c[0] for c in chosen]},
        "targets": [],
    }
    print(f"load before: {' '.join(result['load_before'])}", flush=True)
    charts = []
    if "start" in workloads:
        start_workload(arguments, chosen, result)
        charts.append(("chart", chart_svg(result)))
    player_keys = [c for c in chosen]
    if "steps" in workloads:
        import startup_steps
        result["steps"] = startup_steps.run(arguments.build, arguments.out, arguments.step_rounds,
                                            arguments.pair_rounds, arguments.milestone_runs, log=log,
                                            names=listed(arguments.step_variants))
    if "heavy" in workloads:
        import player
        result["heavy"] = player.heavy_game(arguments.build, player_keys, arguments.game_rounds, log=log)
    if "frames" in workloads:
        import player
        import startup_steps
        variants = startup_steps.input_variant_programs(arguments.build, listed(arguments.frame_variants))
        result["frames"] = player.frame_pacing(arguments.build, player_keys + variants, arguments.frame_seconds,
                                                arguments.frame_rounds, log=log)
        result["frame_variants"] = {key: what for key, what, _ in variants}
    if "input" in workloads:
        import player
        import startup_steps
        names = listed(arguments.input_variants)
        if names == ["all"]:
            names = [name for name, _, _ in startup_steps.INPUT_VARIANTS]
        variants = startup_steps.input_variant_programs(arguments.build, names)
        result["input"] = player.input_latency(arguments.build, player_keys + variants, arguments.presses,
                                               arguments.input_fresh, log=log)
        result["input_variants"] = {key: what for key, what, _ in variants}
    if "soak" in workloads:
        import soak
        import startup_steps
        pair = [c for c in chosen if c[0] in ("launcher", "floor")]
        pair += startup_steps.input_variant_programs(arguments.build, listed(arguments.soak_variants))
        result["soak"] = soak.run_soak(arguments.build, arguments.out, pair, arguments.soak_minutes,
                                       arguments.soak_sample, arguments.soak_cycle, log=log)
    import player_report
    result["targets"] += player_report.targets(result)
    result["load_after"] = load_average()
    result["busiest_after"] = busiest_processes()
    result["duration_s"] = round(time.time() - started)

    with open(os.path.join(arguments.out, "results.json"), "w") as file:
        json.dump(result, file, indent=1)
    table = (markdown(result) if "start" in workloads else "") + player_report.markdown(result)
    with open(os.path.join(arguments.out, "results.md"), "w") as file:
        file.write(table)
    charts += player_report.charts(result)
    for name, svg_text in charts:
        svg = os.path.join(arguments.out, name + ".svg")
        with open(svg, "w") as file:
            file.write(svg_text)
        subprocess.run(["/usr/bin/convert", svg, os.path.join(arguments.out, name + ".png")], check=False)
    print(table)
    print(f"load after: {' '.join(result['load_after'])}; {result['duration_s']} s in all")


def log(text):
    print(text, flush=True)


def start_workload(arguments, chosen, result):
    """The start-up rounds: exec to first request and load, memory, idle
    wake-ups, the main thread's waits; the micro-benchmarks and the binary."""
    print("micro-benchmarks ...", flush=True)
    result["micro"] = {} if arguments.skip_micro else micro_benchmarks(arguments.build, arguments.out)
    result["binary"] = {"launcher_stripped": stripped_size(os.path.join(arguments.build, "ossaria"), arguments.out),
                        "floor_stripped": stripped_size(os.path.join(arguments.build, "bench", "ossaria_floor"),
                                                        arguments.out)}

    displays = {}
    runs = {key: [] for key, _, _ in chosen}
    try:
        for key, _, _ in chosen:
            displays[key] = Display()
        for round_number in range(arguments.warmup + arguments.runs):
            counted = round_number >= arguments.warmup
            for key, _, make_command in chosen:
                one = measure(make_command, arguments.build, displays[key].name, arguments.settle,
                              arguments.idle if counted else 0)
                state = "ok" if one.get("ok") else one.get("why")
                shown = (f"first request {one['first_request_ms']:.0f} ms, load {one['load_ms']:.0f} ms, "
                         f"PSS {one['pss_mib']:.1f} MiB") if one.get("ok") else state
                print(f"round {round_number + 1 - arguments.warmup:>2}{'' if counted else ' (warm-up)'} "
                      f"{key:<9} {shown}", flush=True)
                if counted:
                    runs[key].append(one)
        timelines = {}
        for key, _, make_command in chosen:
            if key in ("launcher", "floor") and arguments.timeline > 0:
                print(f"strace of {key}'s main thread, load to {arguments.timeline:.0f} s ...", flush=True)
                timelines[key] = main_thread_timeline(make_command, arguments.build, displays[key].name,
                                                      arguments.settle, arguments.timeline)
        result["main_thread_timeline"] = timelines
        if arguments.name_timers:
            named = {}
            for key, _, make_command in chosen:
                if key in ("launcher", "floor") and arguments.timeline > 0:
                    print(f"named main-loop timers of {key}, under gdb ...", flush=True)
                    named[key] = named_main_loop_timers(make_command, arguments.build, displays[key].name,
                                                        arguments.settle, arguments.timeline)
            result["named_main_loop_timers"] = named
    finally:
        for display in displays.values():
            display.stop()

    result["runs"] = runs
    result["figures"] = {key: figures_of(runs[key]) for key in runs}
    for key, _, _ in CANDIDATES:
        result["figures"].setdefault(key, {k: None for k, _, _, _ in FIGURES} | {"runs_ok": 0, "runs_failed": []})
    result["targets"] += targets(result)


if __name__ == "__main__":
    main()
