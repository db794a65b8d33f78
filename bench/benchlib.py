"""What a player feels, measured: the launcher against the engine's floor
(bench/floor.c), `chromium --app` and surf, each start on its own X display,
the programs' order shuffled in every round, every figure a paired ratio
(or difference) against the floor with a bootstrap interval over rounds.

Workloads: "start" (exec to first request and to first paint on the
screen, memory, idle wake-ups), "input" (key to changed pixels) and
"frames" (a 2D canvas and a 3D WebGL scene) share one fresh start per
program and round; "heavy" (a 20 MiB game over a slow link, cold and
warm); "soak" (half an hour of play side by side). Pages are served from
127.0.0.1 by this module. bench.py is the command line."""
import base64
import bisect
import datetime
import hashlib
import http.server
import json
import math
import os
import platform
import random
import re
import select
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse

import game
import xvfb

# Rounds per target, fixed here before any run, even, and printed at the
# run's start. A round is one fresh start of every program (start, input,
# frames), one cold and one warm start of every program (heavy), one
# Ctrl+Shift+S cycle of all of them side by side (soak).
ROUNDS = {"session": 8, "heavy": 4}
QUICK_ROUNDS = {"session": 2, "heavy": 2}
SOAK = {"minutes": 30.0, "cycle_s": 300.0, "sample_s": 30.0}
QUICK_SOAK = {"minutes": 3.0, "cycle_s": 45.0, "sample_s": 15.0}
RESAMPLES = 4000

# Per round: presses, and seconds of each frame scene after a second's warm-up.
PRESSES = 10
SCENE_S = 3.0
QUICK_SCENE_S = 2.0
SETTLE_S = 1.5           # after the load event, before memory is read
IDLE_S = 3.0             # the idle window for wake-ups
LAUNCH_TIMEOUT = 30.0
CLOSE_TIMEOUT = 15.0
VSYNC_MS = 1000.0 / 60   # the frame clock of GTK and chromium on Xvfb

# The heavy game's link: 50 Mbit/s shared by all its connections, and a
# round trip before each response, as to a distant game host.
LINK_BYTES_PER_S = 50e6 / 8
LINK_DELAY_S = 0.040

# The session page's colour marks its first paint; the point lies inside
# every program's window, which all open at the screen's origin.
BACKGROUND = "146e46"
PROBE_POINT = (300, 300)

DEFAULT_PROGRAMS = "launcher,floor,chromium,surf,launcher+compositing,floor+compositing"
# Named settings a program can be run with (`launcher+NAME`); an entry
# `VARIABLE=VALUE` sets one variable the same way.
VARIANTS = {
    # The engine's default on WebKitGTK 2.50 (ALWAYS), which the launcher
    # and the floor both turn to NEVER without a usable render node.
    "compositing": {"OSSARIA_HARDWARE_ACCELERATION": "always"},
}

# (figure, unit, compared as, what): a ratio per round against the same
# round's reference, or a difference where a figure can be zero.
FIGURES = {
    "first_request_ms": ("ms", "ratio", "exec to first request"),
    "first_paint_ms": ("ms", "ratio", "exec to first paint on the screen"),
    "pss_mib": ("MiB", "ratio", "summed PSS, page loaded"),
    # PSS shares a library's pages among every process on the machine that
    # maps it, other WebKit programs included; RSS does not move with them.
    "rss_mib": ("MiB", "ratio", "summed RSS, page loaded"),
    "wakeups": ("/s", "ratio", "idle wake-ups, all processes"),
    "main_wakeups": ("/s", "difference", "idle wake-ups, main thread"),
    "key_ms": ("ms", "ratio", "key to changed pixels (median of a start)"),
    # Where a key press's time goes (medians of a start): the window's
    # key-press-event and the view's draw are the floor's (OSSARIA_DEBUG).
    "key_ui_ms": ("ms", "ratio", "key: sent to the window's key-press-event (floor)"),
    "key_handler_ms": ("ms", "ratio", "key: sent to the page's keydown handler"),
    "key_frame_ms": ("ms", "ratio", "key: keydown handler to its animation frame"),
    "key_drawn_ms": ("ms", "ratio", "key: animation frame to the view drawn (floor)"),
    "key_screen_ms": ("ms", "ratio", "key: animation frame to changed pixels"),
    "canvas_p99_ms": ("ms", "ratio", "canvas: 99th percentile frame interval"),
    "canvas_median_ms": ("ms", "ratio", "canvas: median frame interval"),
    "canvas_script_ms": ("ms", "ratio", "canvas: a frame's script (median)"),
    "canvas_long": ("frames", "difference", "canvas: frames over median + 1 vsync"),
    "webgl_p99_ms": ("ms", "ratio", "WebGL 3D: 99th percentile frame interval"),
    "webgl_median_ms": ("ms", "ratio", "WebGL 3D: median frame interval"),
    "webgl_long": ("frames", "difference", "WebGL 3D: frames over median + 1 vsync"),
    "cold_frame_ms": ("ms", "ratio", "heavy game, cold start to first frame"),
    "warm_frame_ms": ("ms", "ratio", "heavy game, warm start to first frame"),
    "warm_over_cold": ("", "ratio", "heavy game, warm / cold start (same program)"),
    "warm_bytes": ("bytes", "difference", "heavy game, bytes served on the warm start"),
    "cycle_pss_growth_mib": ("MiB", "difference", "soak: PSS growth per Ctrl+Shift+S cycle"),
    "cycle_fds": ("", "difference", "soak: open file descriptors after each cycle"),
}

# The launcher's targets: (figure, reference, limit). PASS only when the
# whole interval is within the limit, MISS when it is wholly outside.
TARGETS = [
    ("first_request_ms", "floor", 1.03), ("first_request_ms", "chromium", 0.85),
    ("pss_mib", "floor", 1.05), ("pss_mib", "chromium", 0.75),
    ("main_wakeups", "floor", 0.0),
    ("key_ms", "floor", 1.05),
    ("canvas_p99_ms", "floor", 1.05), ("canvas_long", "chromium", 0.0),
    ("webgl_p99_ms", "floor", 1.05), ("webgl_long", "chromium", 0.0),
    ("warm_frame_ms", "floor", 1.00), ("warm_frame_ms", "chromium", 0.80), ("warm_bytes", "floor", 0.0),
    ("cycle_pss_growth_mib", "floor", 1.0), ("cycle_fds", "floor", 0.0),
]


STARTED = time.monotonic()


def log(text):
    print(f"{(time.monotonic() - STARTED) / 60:5.1f} min  {text}", flush=True)


# ---------------------------------------------------------------------------
# Programs

class Program:
    """A program and the environment it runs with: `kind[+VARIANT...]`."""

    def __init__(self, spec):
        self.name = spec
        self.kind, *extras = spec.split("+")
        if self.kind not in ("launcher", "floor", "chromium", "surf", "qtwebengine"):
            raise SystemExit(f"unknown program {self.kind!r} in {spec!r}")
        # QtWebEngine's Chromium, as chromium, won't start its sandbox as root.
        self.env = {"QTWEBENGINE_DISABLE_SANDBOX": "1"} if self.kind == "qtwebengine" and os.geteuid() == 0 else {}
        for extra in extras:
            if "=" in extra:
                self.env.update([extra.split("=", 1)])
            elif extra in VARIANTS:
                self.env.update(VARIANTS[extra])
            else:
                raise SystemExit(f"unknown variant {extra!r} in {spec!r}: {', '.join(VARIANTS)} or VARIABLE=VALUE")

    def command(self, build, home, url):
        if self.kind == "launcher":
            folder = os.path.join(home, "data", "ossaria")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "server.txt"), "w") as file:
                file.write(url.rstrip("/"))
            return [os.path.join(build, "ossaria")]
        if self.kind == "floor":
            return [os.path.join(build, "bench", "ossaria_floor"), url, os.path.join(home, "profile")]
        if self.kind == "chromium":
            # No GPU here: chromium's GPU process has nothing to use, and it
            # offers no WebGL context with or without this switch.
            return ["chromium", f"--app={url}", f"--user-data-dir={os.path.join(home, 'chromium')}",
                    "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--window-size=1280,800",
                    "--window-position=0,0"] + (["--no-sandbox"] if os.geteuid() == 0 else [])
        if self.kind == "qtwebengine":
            # The system's interpreter, which apt's PyQt5 is installed for.
            return ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "qtwebengine_view.py"), url,
                    os.path.join(home, "profile")]
        return ["surf", url]


def parse_programs(text):
    programs = [Program(spec) for spec in text.split(",") if spec]
    if "floor" not in [p.name for p in programs]:
        raise SystemExit("--programs must hold floor: every figure is compared with it")
    return programs


# ---------------------------------------------------------------------------
# The helper that reads a display (each program has its own, from
# tests/support/xvfb.py)

def xprobe(build, display, *arguments, timeout=30):
    return subprocess.run([os.path.join(build, "bench", "ossaria_xprobe"), *map(str, arguments)],
                          env=display.env(), capture_output=True, text=True, timeout=timeout)


def largest_window(build, display, wait=10.0):
    """(id, x, y, width, height) of the display's largest window, once there is one."""
    deadline = time.monotonic() + wait
    while True:
        done = xprobe(build, display, "window")
        if done.returncode == 0 and done.stdout.split():
            return tuple(int(v) for v in done.stdout.split())
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def press(display, *keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=display.env(), capture_output=True,
                   timeout=10)


def full_size(build, display, wait_s=8.0):
    """surf opens at 800 x 600 and may size itself again as it maps: resized
    until 1280 x 800 holds, as the others open, since memory and frames
    follow the window's area."""
    deadline = time.monotonic() + wait_s
    window = largest_window(build, display)
    while window and window[3:] != (1280, 800) and time.monotonic() < deadline:
        subprocess.run(["xdotool", "windowsize", str(window[0]), "1280", "800"], env=display.env(),
                       capture_output=True, timeout=10)
        time.sleep(0.3)
        window = largest_window(build, display)
    return window


# ---------------------------------------------------------------------------
# The page server: 127.0.0.1 only; every request logged with its time,
# status and bytes; beacons (GET /beacon/NAME), reports (POST /report/NAME),
# ETag revalidation, optionally a slow link, and a WebSocket feed for the soak.

class Server:
    def __init__(self, resources, link=False):
        self.resources = {}
        self.add(resources)
        self.link = link
        self.link_free = 0.0
        self.log = []
        self.beacons = {}
        self.reports = {}
        self.sockets = []
        self.ws_messages = 0
        self.changed = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server.get(self)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                name = urllib.parse.urlsplit(self.path).path.removeprefix("/report/")
                try:
                    server.reports[name] = json.loads(body or b"null")
                except ValueError:
                    server.reports[name] = None
                server.reply(self, 204, b"", "text/plain", "no-store")
                server.beacon(name)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def add(self, resources):
        for path, (body, kind, cache) in resources.items():
            self.resources[path] = (body, kind, cache, '"' + hashlib.sha256(body).hexdigest()[:20] + '"')

    def beacon(self, name):
        with self.changed:
            self.beacons.setdefault(name, []).append(time.monotonic())
            self.changed.notify_all()

    def wait_beacon(self, name, count, deadline, alive):
        """The time of the `count`th beacon `name`, or None."""
        with self.changed:
            while len(self.beacons.get(name, [])) < count:
                if time.monotonic() > deadline or not alive():
                    return None
                self.changed.wait(0.1)
            return self.beacons[name][count - 1]

    def get(self, handler):
        now = time.monotonic()
        path = urllib.parse.urlsplit(handler.path).path
        if path.startswith("/beacon/"):
            self.reply(handler, 204, b"", "text/plain", "no-store")
            self.beacon(path.removeprefix("/beacon/"))
            return
        if path == "/ws" and handler.headers.get("Upgrade", "").lower() == "websocket":
            return self.websocket(handler)
        if self.link:
            time.sleep(LINK_DELAY_S)
        found = self.resources.get(path)
        if found is None:
            status, body, kind, cache, etag = 404, b"not here", "text/plain", "no-store", None
        else:
            body, kind, cache, etag = found
            status = 304 if handler.headers.get("If-None-Match") == etag else 200
        sent = self.reply(handler, status, b"" if status == 304 else body, kind, cache, etag)
        with self.changed:
            self.log.append((now, path, status, sent))

    def reply(self, handler, status, body, kind, cache, etag=None):
        handler.send_response(status)
        handler.send_header("Content-Type", kind)
        handler.send_header("Cache-Control", cache)
        if etag:
            handler.send_header("ETag", etag)
        if status != 304:
            handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        try:
            for start in range(0, len(body), 65536):
                chunk = body[start:start + 65536]
                if self.link:
                    # Each chunk takes its time on the one shared link.
                    with self.changed:
                        self.link_free = max(time.monotonic(), self.link_free) + len(chunk) / LINK_BYTES_PER_S
                        done = self.link_free
                    time.sleep(max(0.0, done - time.monotonic()))
                handler.wfile.write(chunk)
        except OSError:
            return 0
        return len(body)

    def first(self, path):
        with self.changed:
            return next((at for at, p, _, _ in self.log if p == path), None)

    def traffic_since(self, moment):
        with self.changed:
            entries = [e for e in self.log if e[0] >= moment]
        return {"requests": len(entries), "bytes": sum(e[3] for e in entries),
                "not_modified": sum(1 for e in entries if e[2] == 304)}

    def websocket(self, handler):
        """RFC 6455, server side: 20 text messages a second to the page;
        what the page sends is read and dropped."""
        import base64
        import hashlib
        key = handler.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        handler.send_response(101, "Switching Protocols")
        handler.send_header("Upgrade", "websocket")
        handler.send_header("Connection", "Upgrade")
        handler.send_header("Sec-WebSocket-Accept", accept.decode())
        handler.end_headers()
        handler.wfile.flush()
        connection, closed = handler.connection, threading.Event()
        with self.changed:
            self.sockets.append((connection, closed))

        def drain():
            try:
                while connection.recv(65536):
                    pass
            except OSError:
                pass
            closed.set()
        threading.Thread(target=drain, daemon=True).start()
        sequence = 0
        try:
            while not closed.wait(0.05):
                sequence += 1
                text = json.dumps({"seq": sequence, "players": [[(sequence * 7 + i * 13) % 1000,
                                                                 (sequence * 3 + i * 29) % 700] for i in range(8)]})
                connection.sendall(bytes([0x81, 126]) + len(text).to_bytes(2, "big") + text.encode()
                                   if len(text) > 125 else bytes([0x81, len(text)]) + text.encode())
                self.ws_messages += 1
        except OSError:
            pass
        handler.close_connection = True

    def drop_websockets(self):
        """Ends every open feed, as a server restart would; the page reconnects."""
        with self.changed:
            open_now, self.sockets = self.sockets, []
        for connection, closed in open_now:
            closed.set()
            try:
                connection.shutdown(2)
            except OSError:
                pass

    def stop(self):
        self.drop_websockets()
        self.httpd.shutdown()
        self.httpd.server_close()


def html(text):
    return {"/": (text.encode(), "text/html; charset=utf-8", "no-cache")}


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
    return None if text is None else dict(zip(range(3, 60), text.rsplit(")", 1)[1].split()))


def process_tree(root):
    """The root, its descendants and every process of its session (which
    keeps a daemonising child in view)."""
    children, in_session = {}, set()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        fields = stat_fields(entry)
        if fields is not None:
            children.setdefault(int(fields[4]), []).append(int(entry))
            if int(fields[6]) == root:
                in_session.add(int(entry))
    found, pending = set(), [root] if os.path.exists(f"/proc/{root}") else []
    while pending:
        pid = pending.pop()
        if pid not in found:
            found.add(pid)
            pending.extend(children.get(pid, []))
    return found | in_session


def memory_mib(pids):
    """Summed PSS and RSS."""
    pss = rss = 0
    for pid in pids:
        values = dict(re.findall(r"^(Rss|Pss):\s+(\d+) kB", read_text(f"/proc/{pid}/smaps_rollup") or "", re.M))
        pss, rss = pss + int(values.get("Pss", 0)), rss + int(values.get("Rss", 0))
    return pss / 1024.0, rss / 1024.0


def switches(pids):
    """{(pid, tid): voluntary + involuntary context switches} of every thread."""
    found = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            text = read_text(f"/proc/{pid}/task/{tid}/status") or ""
            found[(pid, int(tid))] = sum(map(int, re.findall(r"^\w*voluntary_ctxt_switches:\s+(\d+)", text, re.M)))
    return found


def open_files(pids):
    count = 0
    for pid in pids:
        try:
            count += len(os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            pass
    return count


# ---------------------------------------------------------------------------
# One start of one program

class Run:
    """A program started in a process session of its own, with a home folder
    that can outlive it (so a second start finds its cache)."""

    def __init__(self, program, build, display, home, url):
        self.program, self.build, self.display, self.home = program, build, display, home
        self.command = program.command(build, home, url)
        env = {k: v for k, v in os.environ.items()
               if k not in ("APPDATA", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=display.name, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   LANG="C.UTF-8", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", OSSARIA_DEBUG="1")
        env.update(program.env)
        self.env, self.process = env, None

    def start(self):
        self.log = open(os.path.join(self.home, "output.log"), "ab")
        self.exec_time = time.monotonic()
        self.process = subprocess.Popen(self.command, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=self.log, start_new_session=True)
        return self.exec_time

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def pids(self):
        return process_tree(self.process.pid) if self.alive() else set()

    def decision(self):
        """The compositing choice the launcher or the floor wrote (OSSARIA_DEBUG)."""
        found = re.findall(r"hardware acceleration: (.+)", read_text(os.path.join(self.home, "output.log")) or "")
        return found[-1] if found else None

    def close(self, politely=False):
        """The window's close button first when `politely` (so that the
        profile is written out as for a player), else SIGTERM; then SIGKILL
        for whatever of the run is left. True if it ended by itself."""
        clean = False
        try:
            pids = self.pids()
            if politely and self.alive():
                window = largest_window(self.build, self.display, wait=1.0)
                if window:
                    xprobe(self.build, self.display, "close", window[0])
            elif self.alive():
                self.process.send_signal(signal.SIGTERM)
            deadline = time.monotonic() + CLOSE_TIMEOUT
            while time.monotonic() < deadline and not clean:
                pids = {p for p in pids | self.pids() if (stat_fields(p) or {3: "Z"})[3] != "Z"}
                clean = not pids and not self.alive()
                time.sleep(0.05)
            for pid in pids | self.pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            self.process.wait()
        finally:
            self.log.close()
        return clean


class Home:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="ossaria-bench-")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ---------------------------------------------------------------------------
# The session page: start-up, idle, key presses, then the frame scenes

SESSION_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Ossaria bench</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:rgb(20,110,70);color:#fff;font:16px sans-serif}
canvas{position:fixed;inset:0;width:100%;height:100%;display:none}</style></head>
<body><p style="margin:40px">Nothing here moves or asks for anything until a key is pressed.</p>
<canvas id="flat"></canvas><canvas id="deep"></canvas>
<script>
const WARMUP = 1000, SECONDS = SCENE_SECONDS;
addEventListener('load', () => { fetch('/beacon/load', { cache: 'no-store' }); });
// x: the whole page turns to the other colour on the next frame. Each
// press's times (its handler's, its frame's) are kept for r.
let flipped = false, pending = false, running = false;
const keys = [];
addEventListener('keydown', e => {
  if (e.key === 'x' && !pending) {
    pending = true;
    const press = { handler: performance.now() };
    keys.push(press);
    requestAnimationFrame(() => {
      flipped = !flipped; pending = false;
      document.body.style.background = flipped ? 'rgb(110,20,70)' : 'rgb(20,110,70)';
      press.frame = performance.now();
    });
  } else if (e.key === 'r') {
    fetch('/report/keys', { method: 'POST', body: JSON.stringify({ origin: performance.timeOrigin, keys }) });
  } else if (e.key === 'f' && !running) { running = true; scenes(); }
});

// Intervals between frames as requestAnimationFrame sees them, after the
// warm-up; and each frame's start and the end of its drawing.
function measure(draw, drawn) {
  return new Promise(done => {
    const intervals = [];
    let first = null, last = null;
    function frame(t) {
      if (first === null) first = t;
      if (t - first > WARMUP && last !== null) intervals.push(t - last);
      last = t;
      draw(t);
      if (t - first > WARMUP) drawn.push([t, performance.now()]);
      if (t - first < WARMUP + SECONDS * 1000) requestAnimationFrame(frame); else done(intervals);
    }
    requestAnimationFrame(frame);
  });
}

function flat(canvas) {
  const g = canvas.getContext('2d'), W = canvas.width, H = canvas.height;
  const balls = Array.from({ length: 300 }, (_, i) => ({ x: (i * 97) % W, y: (i * 53) % H, vx: 1 + i % 5,
    vy: 1 + i % 3, r: 6 + i % 18, c: `hsl(${i * 37 % 360},70%,55%)` }));
  return t => {
    const sky = g.createLinearGradient(0, 0, 0, H);
    sky.addColorStop(0, '#123'); sky.addColorStop(1, `hsl(${(t / 40) % 360},40%,25%)`);
    g.fillStyle = sky; g.fillRect(0, 0, W, H);
    for (const b of balls) {
      b.x += b.vx; b.y += b.vy;
      if (b.x < 0 || b.x > W) b.vx = -b.vx;
      if (b.y < 0 || b.y > H) b.vy = -b.vy;
      g.fillStyle = b.c; g.beginPath(); g.arc(b.x, b.y, b.r, 0, 6.283); g.fill();
    }
    g.fillStyle = '#fff'; g.font = '28px sans-serif'; g.fillText(`t = ${(t / 1000).toFixed(2)} s`, 30, 50);
  };
}

// A 3D scene as a game draws one: a lit, fogged terrain of 32 000
// triangles with depth testing, and 150 objects, each its own draw call.
function deep(canvas) {
  const gl = canvas.getContext('webgl');
  if (!gl) return null;
  const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER, `attribute vec3 p; attribute vec3 n;
    uniform mat4 view, model; varying vec3 normal, world;
    void main() { vec4 w = model * vec4(p, 1.0); world = w.xyz; normal = mat3(model) * n; gl_Position = view * w; }`));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER, `precision mediump float;
    varying vec3 normal, world; uniform vec3 tint, eye;
    void main() { vec3 n = normalize(normal), l = normalize(vec3(0.4, 1.0, 0.3)), v = normalize(eye - world);
      float lit = max(dot(n, l), 0.0), shine = pow(max(dot(reflect(-l, n), v), 0.0), 24.0);
      float grain = 0.75 + 0.25 * sin(world.x * 3.0) * sin(world.z * 3.0);
      vec3 c = tint * (0.2 + 0.8 * lit) * grain + vec3(shine);
      gl_FragColor = vec4(mix(c, vec3(0.6, 0.7, 0.8), clamp(length(eye - world) / 70.0, 0.0, 1.0)), 1.0); }`));
  gl.linkProgram(program); gl.useProgram(program);
  const at = name => gl.getUniformLocation(program, name);
  const P = gl.getAttribLocation(program, 'p'), N = gl.getAttribLocation(program, 'n');
  const buffer = data => { const b = gl.createBuffer(); gl.bindBuffer(gl.ARRAY_BUFFER, b); gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW); return b; };
  const bind = b => { gl.bindBuffer(gl.ARRAY_BUFFER, b); gl.vertexAttribPointer(P, 3, gl.FLOAT, false, 24, 0); gl.vertexAttribPointer(N, 3, gl.FLOAT, false, 24, 12); };
  gl.enableVertexAttribArray(P); gl.enableVertexAttribArray(N);
  const G = 128, height = (x, z) => 2 * Math.sin(x * 0.3) * Math.cos(z * 0.25) + 0.5 * Math.sin(x * 0.9 + z * 0.7);
  const ground = new Float32Array(G * G * 6), order = new Uint16Array((G - 1) * (G - 1) * 6);
  for (let i = 0; i < G; i++) for (let j = 0; j < G; j++) {
    const x = (i - G / 2) * 0.5, z = (j - G / 2) * 0.5, dx = height(x + 0.1, z) - height(x - 0.1, z), dz = height(x, z + 0.1) - height(x, z - 0.1);
    const k = 1 / Math.hypot(dx, 0.2, dz);
    ground.set([x, height(x, z), z, -dx * k, 0.2 * k, -dz * k], (i * G + j) * 6);
  }
  for (let i = 0, o = 0; i < G - 1; i++) for (let j = 0; j < G - 1; j++, o += 6) {
    const a = i * G + j; order.set([a, a + 1, a + G, a + 1, a + G + 1, a + G], o);
  }
  const cube = [];
  for (const [a, b, c] of [[0, 1, 2], [1, 2, 0], [2, 0, 1]]) for (const s of [-1, 1]) {
    const corner = (u, v) => { const q = [0, 0, 0]; q[a] = s; q[b] = u; q[c] = v; return q; };
    const normal = [0, 0, 0]; normal[a] = s;
    for (const [u, v] of [[-1, -1], [1, -1], [1, 1], [-1, -1], [1, 1], [-1, 1]]) cube.push(...corner(u, v), ...normal);
  }
  const groundBuffer = buffer(ground), cubeBuffer = buffer(new Float32Array(cube));
  const indices = gl.createBuffer(); gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, indices); gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, order, gl.STATIC_DRAW);
  const mul = (a, b) => { const o = new Float32Array(16); for (let i = 0; i < 4; i++) for (let j = 0; j < 4; j++) { let s = 0; for (let k = 0; k < 4; k++) s += a[k * 4 + j] * b[i * 4 + k]; o[i * 4 + j] = s; } return o; };
  const f = 1 / Math.tan(0.5), aspect = canvas.width / canvas.height, near = 0.5, far = 200;
  const projection = new Float32Array([f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1, 0, 0, 2 * far * near / (near - far), 0]);
  const lookAt = (e, t) => {
    const norm = v => { const l = Math.hypot(...v); return v.map(x => x / l); };
    const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
    const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const z = norm([e[0] - t[0], e[1] - t[1], e[2] - t[2]]), x = norm(cross([0, 1, 0], z)), y = cross(z, x);
    return new Float32Array([x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, e), -dot(y, e), -dot(z, e), 1]);
  };
  const identity = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
  gl.enable(gl.DEPTH_TEST); gl.enable(gl.CULL_FACE); gl.viewport(0, 0, canvas.width, canvas.height);
  return t => {
    const a = t / 4000, eye = [30 * Math.cos(a), 12, 30 * Math.sin(a)];
    gl.clearColor(0.6, 0.7, 0.8, 1); gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.uniformMatrix4fv(at('view'), false, mul(projection, lookAt(eye, [0, 0, 0])));
    gl.uniform3fv(at('eye'), eye);
    gl.uniformMatrix4fv(at('model'), false, identity); gl.uniform3fv(at('tint'), [0.35, 0.6, 0.3]);
    bind(groundBuffer); gl.drawElements(gl.TRIANGLES, order.length, gl.UNSIGNED_SHORT, 0);
    bind(cubeBuffer);
    for (let i = 0; i < 150; i++) {
      const r = 4 + (i * 7) % 30, w = i * 2.4 + t / 2000, s = 0.4 + (i % 5) * 0.15, c = Math.cos(w * 2), d = Math.sin(w * 2);
      const x = r * Math.cos(w) * 0.9, z = r * Math.sin(w) * 0.9;
      gl.uniformMatrix4fv(at('model'), false, new Float32Array([s * c, 0, -s * d, 0, 0, s, 0, 0, s * d, 0, s * c, 0, x, height(x, z) + 1.5, z, 1]));
      gl.uniform3fv(at('tint'), [0.5 + 0.5 * Math.sin(i), 0.5 + 0.5 * Math.cos(i * 1.3), 0.6]);
      gl.drawArrays(gl.TRIANGLES, 0, 36);
    }
  };
}

async function scenes() {
  const report = { note: '', origin: performance.timeOrigin, drawn: [] };
  for (const [name, make] of [['canvas', flat], ['webgl', deep]]) {
    const canvas = document.getElementById(name === 'canvas' ? 'flat' : 'deep');
    canvas.style.display = 'block';
    canvas.width = innerWidth * devicePixelRatio; canvas.height = innerHeight * devicePixelRatio;
    const draw = make(canvas);
    report[name] = draw ? await measure(draw, name === 'canvas' ? report.drawn : []) : [];
    if (!draw) report.note = 'no WebGL context';
    canvas.style.display = 'none';
  }
  report.size = [innerWidth, innerHeight];
  fetch('/report/frames', { method: 'POST', body: JSON.stringify(report) });
}
</script></body></html>
"""


def quantile(values, q):
    values = sorted(values)
    position = (len(values) - 1) * q
    low = math.floor(position)
    high = min(low + 1, len(values) - 1)
    return values[low] + (values[high] - values[low]) * (position - low)


def frame_figures(name, intervals):
    """Per round: the 99th percentile, the median, and the frames longer than
    this round's own median by more than one vsync."""
    if len(intervals) < 2:
        return {}
    middle = statistics.median(intervals)
    return {f"{name}_p99_ms": quantile(intervals, 0.99), f"{name}_median_ms": middle,
            f"{name}_long": sum(1 for v in intervals if v > middle + VSYNC_MS), f"{name}_frames": len(intervals)}


def page_clock(report):
    """The page's times (ms from its time origin) as CLOCK_MONOTONIC ms."""
    offset = (time.time() - time.monotonic()) * 1000
    return lambda t: report["origin"] + t - offset


def debug_times(run, name):
    """The CLOCK_MONOTONIC times of the floor's `name` lines (OSSARIA_DEBUG)."""
    text = read_text(os.path.join(run.home, "output.log")) or ""
    return sorted(float(v) for v in re.findall(rf"^{name} ([0-9.]+)$", text, re.M))


def first_after(times, moment, within=250.0):
    index = bisect.bisect_left(times, moment)
    return times[index] - moment if index < len(times) and times[index] - moment < within else None


def medians_of(hops):
    return {name: statistics.median([v for v in values if v is not None])
            for name, values in hops.items() if any(v is not None for v in values)}


def key_path(presses, report, key_presses, draws):
    """Per press (sent, seen), the hops from the key sent to the changed
    pixel, each page time matched to the press it follows."""
    if not report:
        return {}
    clock = page_clock(report)
    page = [(clock(k["handler"]), clock(k["frame"])) for k in report["keys"] if "frame" in k]
    hops = {name: [] for name in ("key_ui_ms", "key_handler_ms", "key_frame_ms", "key_drawn_ms", "key_screen_ms")}
    for sent, seen in presses:
        # Page times round to a millisecond or so; a few ms before the send is the same press.
        handler, frame = next(((h, f) for h, f in page if sent - 5 <= h < sent + 250), (None, None))
        if handler is None:
            continue
        hops["key_ui_ms"].append(first_after(key_presses, sent))
        hops["key_handler_ms"].append(handler - sent)
        hops["key_frame_ms"].append(frame - handler)
        hops["key_drawn_ms"].append(first_after(draws, frame))
        hops["key_screen_ms"].append(seen - frame)
    return medians_of(hops)


def script_time(report):
    """The median time a canvas frame spends in its own script: what the
    frame interval holds beyond it is the engine's. (Later steps can't be
    matched to their frame while frames follow each other without a pause.)"""
    spent = [end - start for start, end in report.get("drawn") or []]
    return {"canvas_script_ms": statistics.median(spent)} if spent else {}


def one_session(program, build, display, parts, scene_s):
    """One fresh start: exec to the first request and to the page's colour
    on the screen, memory and idle wake-ups; then key presses and the two
    frame scenes, as `parts` asks."""
    server = Server(html(SESSION_PAGE.replace("SCENE_SECONDS", str(scene_s))))
    home = Home()
    run = Run(program, build, display, home.path, server.url)
    paint = subprocess.Popen([os.path.join(build, "bench", "ossaria_xprobe"), "paint", *map(str, PROBE_POINT), BACKGROUND],
                             env=display.env(), stdout=subprocess.PIPE, text=True)
    figures = {}
    try:
        paint.stdout.readline()           # "ready": it watches before the exec
        started = run.start()
        loaded = server.wait_beacon("load", 1, started + LAUNCH_TIMEOUT, run.alive)
        if loaded is None:
            return {"failed": "no load event" if run.alive() else f"exited with {run.process.poll()}"}
        painted = paint.stdout.readline().strip() if select.select([paint.stdout], [], [], 10)[0] else ""
        figures["first_request_ms"] = (server.first("/") - started) * 1000
        figures["first_paint_ms"] = (float(painted) - started * 1000) if painted else None
        figures["load_ms"] = (loaded - started) * 1000
        window = full_size(build, display) if program.kind == "surf" else largest_window(build, display)
        time.sleep(SETTLE_S)
        pids = run.pids()
        figures["pss_mib"], figures["rss_mib"] = memory_mib(pids)
        before, moment = switches(pids), time.monotonic()
        time.sleep(IDLE_S)
        after, elapsed = switches(run.pids()), time.monotonic() - moment
        figures["wakeups"] = sum(n - before.get(key, 0) for key, n in after.items()) / elapsed
        main = (run.process.pid, run.process.pid)
        figures["main_wakeups"] = (after.get(main, 0) - before.get(main, 0)) / elapsed
        figures["decision"] = run.decision()
        if "input" in parts and window:
            wid, x, y, width, height = window
            done = xprobe(build, display, "keys", wid, x + width // 2, y + height // 2, PRESSES, timeout=120)
            found = [(float(f[1]), float(f[3])) for f in map(str.split, done.stdout.splitlines()) if len(f) == 4]
            figures["key_ms"] = statistics.median(ms for ms, _ in found) if found else None
            figures["key_misses"] = PRESSES - len(found)
            asked = time.monotonic()
            press(display, "r")
            if server.wait_beacon("keys", 1, asked + 10, run.alive):
                figures.update(key_path([(sent, sent + ms) for ms, sent in found], server.reports.get("keys"),
                                        debug_times(run, "key-press"), debug_times(run, "draw")))
        if "frames" in parts and window:
            frames_started = time.monotonic()
            press(display, "f")
            if server.wait_beacon("frames", 1, frames_started + 4 * scene_s + 60, run.alive):
                report = server.reports.get("frames") or {}
                for name in ("canvas", "webgl"):
                    figures.update(frame_figures(name, report.get(name) or []))
                figures.update(script_time(report))
                figures["frames_note"] = report.get("note")
                figures["frames_size"] = report.get("size")
        return figures
    finally:
        paint.kill()
        paint.wait()
        run.close()
        server.stop()
        home.remove()


# ---------------------------------------------------------------------------
# The heavy game: cold (empty profile) then warm (its cache), over the slow link

def heavy_pair(program, build, display, server):
    """exec to the game's first frame, cold and then warm, and what the warm
    start asked of the server."""
    home = Home()
    figures = {}
    try:
        for phase in ("cold", "warm"):
            run = Run(program, build, display, home.path, server.url)
            count = len(server.beacons.get("frame", [])) + 1
            started = run.start()
            frame = server.wait_beacon("frame", count, started + 90, run.alive)
            if frame is not None:
                figures[f"{phase}_frame_ms"] = (frame - started) * 1000
                time.sleep(2.0)       # lets the engine write its cache out before the close
            traffic = server.traffic_since(started)
            figures[f"{phase}_bytes"], figures[f"{phase}_requests"] = traffic["bytes"], traffic["requests"]
            figures[f"{phase}_closed_cleanly"] = run.close(politely=True)
            if frame is None:
                figures["failed"] = f"no first frame on the {phase} start"
                break
        if "warm_frame_ms" in figures:
            figures["warm_over_cold"] = figures["warm_frame_ms"] / figures["cold_frame_ms"]
        return figures
    finally:
        home.remove()


# ---------------------------------------------------------------------------
# The soak: every program side by side on a page that keeps working, with
# Ctrl+Shift+S and a reconnect every cycle

SOAK_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Ossaria soak</title>
<style>body{margin:0;background:#1b1a20;color:#ddd;font:14px sans-serif}</style></head>
<body><canvas id="board" width="480" height="320"></canvas><div id="status"></div>
<script>
const state = { messages: 0, writes: 0, players: [] };
let socket = null;
function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.onmessage = e => { state.messages++; state.players = JSON.parse(e.data).players; };
  socket.onclose = () => { setTimeout(connect, 1000); };   // as a game client comes back
}
connect();
const board = document.getElementById('board').getContext('2d');
setInterval(() => {
  board.fillStyle = '#242230'; board.fillRect(0, 0, 480, 320); board.fillStyle = '#e0b050';
  for (const [x, y] of state.players) board.fillRect(x * 0.46, y * 0.44, 10, 10);
  document.getElementById('status').textContent = `messages ${state.messages}, writes ${state.writes}`;
}, 100);
setInterval(() => { if (socket.readyState === 1) socket.send(JSON.stringify({ input: state.messages % 4 })); }, 200);
const filler = 'x'.repeat(2048);
setInterval(() => { localStorage.setItem('slot' + (state.writes++ % 50), JSON.stringify({ at: Date.now(), filler })); }, 1000);
const opening = indexedDB.open('soak', 1);
opening.onupgradeneeded = () => opening.result.createObjectStore('saves');
opening.onsuccess = () => setInterval(() => opening.result.transaction('saves', 'readwrite').objectStore('saves')
  .put({ at: Date.now(), players: state.players, filler }, state.writes % 20), 5000);
// Programs without the launcher's form go on F9 (surf keeps Ctrl+Shift+S
// for itself) to the launcher's own setup page, which the bench serves.
addEventListener('keydown', e => {
  if (!window.ipc && e.key === 'F9') { e.preventDefault(); location.href = '/setup'; }
});
addEventListener('load', () => { fetch('/beacon/load', { cache: 'no-store' }); });
</script></body></html>
"""

# Where the launcher's bridge would carry the address, a navigation does.
SETUP_BRIDGE = "<script>window.ipc = { postMessage: address => { location.href = address; } };</script>\n"


def soak_resources(build, url):
    page = subprocess.run([os.path.join(build, "bench", "ossaria_setup_page"), url.rstrip("/")],
                          capture_output=True, text=True, check=True).stdout
    resources = html(SOAK_PAGE)
    resources["/setup"] = (page.replace("</head>", SETUP_BRIDGE + "</head>", 1).encode(),
                           "text/html; charset=utf-8", "no-cache")
    return resources


def soak(programs, build, displays, settings):
    """Rounds are the cycles: PSS and open files of every program after each,
    beside the same state before the first."""
    servers, homes, runs, rounds, samples = {}, {}, {}, [], {p.name: [] for p in programs}

    def state(previous):
        found = {}
        for name, run in runs.items():
            pids = run.pids()
            pss = memory_mib(pids)[0]
            found[name] = {"soak_pss_mib": pss, "cycle_fds": open_files(pids), "decision": run.decision(),
                           "loads": len(servers[name].beacons.get("load", []))}
            if previous:
                found[name]["cycle_pss_growth_mib"] = pss - previous[name]["soak_pss_mib"]
                found[name]["reloaded"] = found[name]["loads"] > previous[name]["loads"]
        return found

    try:
        for program in programs:
            name = program.name
            servers[name], homes[name] = Server({}), Home()
            servers[name].add(soak_resources(build, servers[name].url))
            runs[name] = Run(program, build, displays[name], homes[name].path, servers[name].url)
            runs[name].start()
        for program in programs:
            servers[program.name].wait_beacon("load", 1, time.monotonic() + LAUNCH_TIMEOUT, runs[program.name].alive)
            if program.kind == "surf":
                full_size(build, displays[program.name])
        time.sleep(5)
        previous, origin = state(None), time.monotonic()
        cycle_s, cycles = settings["cycle_s"], int(settings["minutes"] * 60 // settings["cycle_s"])
        for cycle in range(1, cycles + 1):
            dropped = False
            while (elapsed := time.monotonic() - origin) < cycle * cycle_s:
                if not dropped and elapsed >= (cycle - 0.5) * cycle_s:
                    for server in servers.values():
                        server.drop_websockets()
                    dropped = True
                for name, run in runs.items():
                    samples[name].append((round(elapsed, 1), round(memory_mib(run.pids())[0], 2)))
                time.sleep(max(0.05, min(settings["sample_s"], cycle * cycle_s - elapsed)))
            for program in programs:
                press(displays[program.name], "ctrl+shift+s" if program.kind == "launcher" else "F9")
            time.sleep(3)
            for program in programs:
                press(displays[program.name], "Return")
            for name, run in runs.items():
                servers[name].wait_beacon("load", previous[name]["loads"] + 1, time.monotonic() + 20, run.alive)
            time.sleep(5)
            previous = state(previous)
            rounds.append({"programs": previous})
            log(f"soak cycle {cycle}/{cycles}: " + "; ".join(
                f"{name} PSS {s['soak_pss_mib']:.1f} MiB ({s['cycle_pss_growth_mib']:+.1f}), fds {s['cycle_fds']}, "
                f"{'reloaded' if s['reloaded'] else 'NOT RELOADED'}" for name, s in previous.items()))
    finally:
        for name in runs:
            runs[name].close()
            servers[name].stop()
            homes[name].remove()
    slopes = {name: least_squares([(t / 3600, v) for t, v in points if t >= settings["cycle_s"]])
              for name, points in samples.items()}
    return rounds, {"pss_slope_mib_per_h_after_first_cycle": slopes, "samples": samples}


def least_squares(points):
    if len(points) < 2:
        return None
    mean_x = sum(x for x, _ in points) / len(points)
    mean_y = sum(y for _, y in points) / len(points)
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread if spread else None


# ---------------------------------------------------------------------------
# Running the workloads

def run_rounds(label, count, programs, chooser, one):
    """`count` rounds, each with every program once in a freshly shuffled
    order; every round is kept, failed starts too."""
    rounds = []
    for number in range(1, count + 1):
        order = list(programs)
        chooser.shuffle(order)
        results = {}
        for program in order:
            results[program.name] = one(program)
        rounds.append({"order": [p.name for p in order], "programs": results})
        log(f"{label} round {number}/{count}: " + "; ".join(progress(name, results[name])
                                                             for name in [p.name for p in order]))
    return rounds


SHOWN = {"first_request_ms": "request", "first_paint_ms": "paint", "pss_mib": "PSS", "key_ms": "key",
         "canvas_p99_ms": "canvas-p99", "webgl_median_ms": "webgl", "cold_frame_ms": "cold", "warm_frame_ms": "warm"}


def progress(name, figures):
    if "failed" in figures:
        return f"{name} FAILED ({figures['failed']})"
    return f"{name} " + " ".join(f"{short} {figures[k]:.0f}" for k, short in SHOWN.items()
                                 if figures.get(k) is not None)


def run_workloads(build, programs, workloads, rounds, quick):
    chooser = random.Random()
    seed = chooser.randrange(1 << 30)
    chooser.seed(seed)
    displays = {p.name: xvfb.Display(1920, 1200, 96) for p in programs}
    result = {"seed": seed, "workloads": {}}
    try:
        parts = [w for w in ("start", "input", "frames") if w in workloads]
        if parts:
            scene_s = QUICK_SCENE_S if quick else SCENE_S
            result["workloads"]["session"] = run_rounds(
                "session", rounds["session"], programs, chooser,
                lambda p: one_session(p, build, displays[p.name], parts, scene_s))
        if "heavy" in workloads:
            server = Server(game.heavy_game(), link=True)
            try:
                result["workloads"]["heavy"] = run_rounds(
                    "heavy", rounds["heavy"], programs, chooser,
                    lambda p: heavy_pair(p, build, displays[p.name], server))
            finally:
                server.stop()
        if "soak" in workloads:
            settings = QUICK_SOAK if quick else SOAK
            result["workloads"]["soak"], result["soak"] = soak(programs, build, displays, settings)
    finally:
        for display in displays.values():
            display.stop()
    return result


# ---------------------------------------------------------------------------
# Statistics

def pairs_of(result, figure, name, reference):
    """(program's value, reference's value) for each round where both exist."""
    found = []
    for workload in result["workloads"].values():
        for one in workload:
            a, b = one["programs"].get(name, {}).get(figure), one["programs"].get(reference, {}).get(figure)
            if a is not None and b is not None:
                found.append((a, b))
    return found


def compare(pairs, kind):
    """The estimate and a 95 % percentile bootstrap interval, rounds resampled
    whole (each keeps its two values together): the geometric mean of the
    per-round ratios, or the mean of the per-round differences."""
    if kind == "ratio":
        pairs = [(a, b) for a, b in pairs if a > 0 and b > 0]
        values = [math.log(a / b) for a, b in pairs]
    else:
        values = [a - b for a, b in pairs]
    if len(values) < 2:
        return None
    chooser = random.Random(7)
    means = sorted(statistics.fmean(chooser.choices(values, k=len(values))) for _ in range(RESAMPLES))
    low, high, estimate = means[int(RESAMPLES * 0.025)], means[int(RESAMPLES * 0.975) - 1], statistics.fmean(values)
    if kind == "ratio":
        low, high, estimate = math.exp(low), math.exp(high), math.exp(estimate)
    return {"estimate": estimate, "low": low, "high": high, "rounds": len(values)}


def verdict(interval, limit):
    if interval is None:
        return "n/a"
    if interval["high"] <= limit:
        return "PASS"
    if interval["low"] > limit:
        return "MISS"
    return "inconclusive"


def analyse(result, programs):
    names = [p.name for p in programs]
    present = {f for w in result["workloads"].values() for one in w for p in one["programs"].values() for f in p}
    comparisons = []

    def add(figure, name, reference, limit=None, variant=False):
        interval = compare(pairs_of(result, figure, name, reference), FIGURES[figure][1])
        comparisons.append({"figure": figure, "program": name, "reference": reference, "interval": interval,
                            "limit": limit, "verdict": "" if limit is None else verdict(interval, limit),
                            "variant": variant})

    for figure in FIGURES:
        if figure not in present or figure == "warm_over_cold":   # that one is a program against itself
            continue
        targets = {reference: limit for f, reference, limit in TARGETS if f == figure}
        for name in names:
            if name != "floor":
                add(figure, name, "floor", targets.get("floor") if name == "launcher" else None)
        for reference, limit in targets.items():
            if reference != "floor" and reference in names and "launcher" in names:
                add(figure, "launcher", reference, limit)
        # What a variant changes in its own program (the floor's are above).
        for name in names:
            base = name.split("+")[0]
            if base not in (name, "floor") and base in names:
                add(figure, name, base, variant=True)
    medians = {}
    for figure in FIGURES:
        if figure in present:
            medians[figure] = {}
            for name in names:
                values = [one["programs"].get(name, {}).get(figure) for w in result["workloads"].values() for one in w]
                values = [v for v in values if v is not None]
                medians[figure][name] = (statistics.median(values), len(values)) if values else None
    return comparisons, medians


# ---------------------------------------------------------------------------
# The machine and the report

def command_output(*command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return ""


def machine():
    cpu = re.search(r"^model name\s*:\s*(.+)$", read_text("/proc/cpuinfo") or "", re.M)
    memory = re.search(r"MemTotal:\s+(\d+) kB", read_text("/proc/meminfo") or "")
    devices = sorted(os.listdir("/dev/dri")) if os.path.isdir("/dev/dri") else []
    return {
        "nproc": os.cpu_count(), "cpu": cpu.group(1) if cpu else "?",
        "memory_gib": round(int(memory.group(1)) / 2 ** 20, 1) if memory else None,
        "gpu": ", ".join(devices) or "none (no /dev/dri)", "kernel": platform.release(),
        "os": (re.search(r'^PRETTY_NAME="(.+)"', read_text("/etc/os-release") or "", re.M) or [None, "?"])[1],
        "webkitgtk": command_output("pkg-config", "--modversion", "webkit2gtk-4.1"),
        "chromium": command_output("chromium", "--version"),
        "surf": command_output("dpkg-query", "-W", "-f=${Version}", "surf"),
        "qtwebengine": command_output("dpkg-query", "-W", "-f=${Version}", "libqt5webenginecore5"),
    }


def number(value):
    if value is None:
        return "—"
    if abs(value) >= 100:
        return f"{value:.0f}"
    return f"{value:.3g}" if abs(value) >= 1 else f"{value:.2g}"


def label(name):
    return "chromium --app" if name == "chromium" else name


def markdown(run, comparisons, medians, programs):
    names = [p.name for p in programs]
    lines = [f"Run of {run['date']}: `{run['command']}`, {run['duration_min']:.0f} min.", "",
             f"- Machine: {run['machine']['nproc']} cores ({run['machine']['cpu']}), "
             f"{run['machine']['memory_gib']} GiB, GPU: {run['machine']['gpu']}; {run['machine']['os']}, "
             f"Linux {run['machine']['kernel']}; WebKitGTK {run['machine']['webkitgtk']}, "
             f"{run['machine']['chromium']}, surf {run['machine']['surf']}"
             + (f", QtWebEngine {run['machine']['qtwebengine']}" if run['machine'].get('qtwebengine') else "") + ".",
             f"- Load: `{run['uptime_before']}` before, `{run['uptime_after']}` after.",
             f"- Rounds, declared before the run: {run['rounds']}; order shuffled in every round (seed "
             f"{run['seed']}).",
             "- Compositing as decided: " + ", ".join(f"{n}: {d}" for n, d in run["decisions"].items()) + ".",
             "", "Medians over rounds (rounds with a value):", "",
             "| figure | " + " | ".join(map(label, names)) + " |", "|---|" + "---|" * len(names)]
    for figure, by_name in medians.items():
        unit, _, what = FIGURES[figure]
        cells = ["—" if by_name[n] is None else f"{number(by_name[n][0])} ({by_name[n][1]})" for n in names]
        lines.append(f"| {what}{f' ({unit})' if unit else ''} | " + " | ".join(cells) + " |")
    if run.get("frames_notes"):
        lines += ["", "Frame scenes: " + "; ".join(f"{n}: {note}" for n, note in run["frames_notes"].items())]
    variants = [n for n in names if any(c["variant"] and c["program"] == n for c in comparisons)]
    if variants:
        lines += ["", "Variants against their own program, per round (as below):", ""]
        lines += table([c for c in comparisons if c["variant"]], variants,
                       lambda name: f"{name} / {name.split('+')[0]}")
    lines += ["", "Against the floor, per round (ratio: geometric mean of the per-round ratios; difference: "
              "mean of the per-round differences), with 95 % bootstrap intervals over rounds; verdicts for "
              "the launcher's targets:", ""]
    lines += table([c for c in comparisons if not c["variant"]], [n for n in names if n != "floor"], label,
                   verdicts=True)
    return "\n".join(lines) + "\n"


def table(comparisons, columns, heading, verdicts=False):
    rows = {}
    for c in comparisons:
        row = rows.setdefault((c["figure"], "" if c["variant"] else c["reference"]),
                              {"cells": {}, "limit": None, "verdict": ""})
        i = c["interval"]
        row["cells"][c["program"]] = "—" if i is None else f"{number(i['estimate'])} ({number(i['low'])}–{number(i['high'])})"
        if c["limit"] is not None:
            row["limit"], row["verdict"] = c["limit"], c["verdict"]
    head = "| figure | " + ("against | " if verdicts else "") + " | ".join(map(heading, columns))
    lines = [head + (" | target | verdict |" if verdicts else " |"),
             "|---|" + ("---|" if verdicts else "") + "---|" * len(columns) + ("---|---|" if verdicts else "")]
    for (figure, reference), row in rows.items():
        unit, kind, what = FIGURES[figure]
        cells = " | ".join(row["cells"].get(n, "") for n in columns)
        if not verdicts:
            lines.append(f"| {what} | {cells} |")
            continue
        limit = row["limit"]
        target = "" if limit is None else (f"≤ {limit:g} ×" if kind == "ratio" else f"≤ {limit:+g} {unit}")
        shown = f"**{row['verdict']}**" if row["verdict"] else ""
        lines.append(f"| {what} | {label(reference)} | {cells} | {target} | {shown} |")
    return lines


def record(out, run, result, comparisons, medians, programs):
    """Every run kept: its own folder, and a line in the index."""
    folder = os.path.join(out, run["date"].replace(" ", "_").replace(":", ""))
    os.makedirs(folder, exist_ok=True)
    table = markdown(run, comparisons, medians, programs)
    with open(os.path.join(folder, "results.md"), "w") as file:
        file.write(table)
    with open(os.path.join(folder, "results.json"), "w") as file:
        json.dump({"run": run, "rounds": result, "comparisons": comparisons}, file, indent=1)
    verdicts = [c["verdict"] for c in comparisons if c["verdict"]]
    with open(os.path.join(out, "index.md"), "a") as file:
        file.write(f"- {run['date']} `{run['command']}` {run['duration_min']:.0f} min: "
                   f"{verdicts.count('PASS')} PASS, {verdicts.count('MISS')} MISS, "
                   f"{verdicts.count('inconclusive')} inconclusive ({folder})\n")
    return table, folder


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
