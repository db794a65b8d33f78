"""The session page: start-up, idle, key presses, then the frame scenes."""
import bisect
import math
import os
import re
import select
import statistics
import subprocess
import time

import processes

from .display import full_size, largest_window, xprobe
from .proc import memory_mib, read_text, switches
from .runs import Home, Run
from .server import html, Server
from .settings import (BACKGROUND, CLOSE_TIMEOUT, IDLE_S, KEY_TIMEOUT, LAUNCH_TIMEOUT, PRESSES, PROBE_POINT, SETTLE_S,
                       VSYNC_MS)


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

// A click takes the pointer, as a game aimed with the mouse does: the
// canvas draws a new picture every frame while the pointer is held, then
// as long again once it is given back (beacons "locked" and "released").
let locking = false;
addEventListener('click', () => {
  if (locking) return;
  locking = true;
  const canvas = document.getElementById('flat');
  canvas.style.display = 'block';
  canvas.width = innerWidth * devicePixelRatio; canvas.height = innerHeight * devicePixelRatio;
  canvas.requestPointerLock();
});
document.addEventListener('pointerlockchange', () => {
  if (!document.pointerLockElement || !locking) return;
  const canvas = document.getElementById('flat'), g = canvas.getContext('2d');
  const draw = flat(canvas), started = performance.now(), frames = [0, 0];
  let released = false, n = 0;
  fetch('/beacon/locked', { cache: 'no-store' });
  (function frame(t) {
    // The square at the centre, where the screen is read, changes every frame.
    draw(t);
    g.fillStyle = ++n % 2 ? '#fff' : '#000'; g.fillRect(canvas.width / 2 - 20, canvas.height / 2 - 20, 40, 40);
    const since = performance.now() - started;
    if (!released && since > WARMUP + SECONDS * 1000) {
      released = true;
      document.exitPointerLock();
      fetch('/beacon/released', { cache: 'no-store' });
    }
    if (since > WARMUP && since < WARMUP + SECONDS * 1000) frames[0]++;
    if (since > 2 * WARMUP + SECONDS * 1000) frames[1]++;
    if (since < 2 * (WARMUP + SECONDS * 1000) + 500) requestAnimationFrame(frame);
    else fetch('/report/lockframes', { method: 'POST', body: JSON.stringify({ frames, seconds: SECONDS }) });
  })(performance.now());
});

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


# Each hop from the step before it: (figure, from, to), the times from
# bench/hops.c, "exec" the bench's own, "request" the server's.
HOPS = [("hop_main_ms", "exec", "main"), ("hop_gtk_ms", "main", "gtk"), ("hop_check_ms", "check", "check-done"),
        ("hop_to_context_ms", "gtk", "context"), ("hop_context_ms", "context", "context-done"),
        ("hop_view_ms", "context-done", "load"), ("hop_load_uri_ms", "load", "load-done"),
        ("hop_request_ms", "load-done", "request")]


def hop_figures(run, started, requested):
    times = dict(run.hops(), exec=started * 1000, request=requested * 1000)
    return {name: times[to] - times[since] for name, since, to in HOPS if since in times and to in times}


def pointer_lock_scene(build, display, server, run, window, scene_s):
    """How often the picture at the window's centre changes on the screen
    while the page holds the pointer and once it has given it back, against
    the frames the page drew: a frozen picture counts 0 however busy the
    page is."""
    wid, x, y, width, height = window
    centre = (x + width // 2, y + height // 2)
    asked = time.monotonic()
    display.run("xdotool", "mousemove", *map(str, centre), "click", "1", timeout=KEY_TIMEOUT)
    figures = {}
    for name, beacon in (("locked", "locked"), ("released", "released")):
        seen = server.wait_beacon(beacon, 1, asked + 30 + 4 * scene_s, run.alive)
        if seen is None:
            return figures
        time.sleep(max(0.0, seen + 1.0 - time.monotonic()))
        done = xprobe(build, display, "changes", *centre, int(scene_s * 1000), timeout=30 + scene_s)
        if done.returncode == 0 and done.stdout.strip():
            figures[f"{name}_screen_fps"] = int(done.stdout.strip()) / scene_s
    if server.wait_beacon("lockframes", 1, asked + 60 + 4 * scene_s, run.alive):
        report = server.reports.get("lockframes") or {}
        if report.get("frames"):
            figures["locked_page_fps"] = report["frames"][0] / report["seconds"]
    return figures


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
        figures.update(hop_figures(run, started, server.first("/")))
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
            display.key("r", check=False, timeout=KEY_TIMEOUT)
            if server.wait_beacon("keys", 1, asked + 10, run.alive):
                figures.update(key_path([(sent, sent + ms) for ms, sent in found], server.reports.get("keys"),
                                        debug_times(run, "key-press"), debug_times(run, "draw")))
        if "frames" in parts and window:
            frames_started = time.monotonic()
            display.key("f", check=False, timeout=KEY_TIMEOUT)
            if server.wait_beacon("frames", 1, frames_started + 4 * scene_s + 60, run.alive):
                report = server.reports.get("frames") or {}
                for name in ("canvas", "webgl"):
                    figures.update(frame_figures(name, report.get(name) or []))
                figures.update(script_time(report))
                figures["frames_note"] = report.get("note")
                figures["frames_size"] = report.get("size")
        if "frames" in parts and window:
            figures.update(pointer_lock_scene(build, display, server, run, window, scene_s))
        return figures
    finally:
        processes.end(paint, CLOSE_TIMEOUT)
        run.close()
        server.stop()
        home.remove()
