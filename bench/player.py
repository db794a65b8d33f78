"""What a player feels, program by program, interleaved: the heavy game's
second (warm) and cold start, frame pacing of a 2D canvas and a WebGL scene,
and key-to-screen latency. Each program runs on its own display, with a
home folder that lives as long as the workload needs it."""
import os
import statistics
import subprocess
import time

import driver
import game_assets
import game_server
import player_report
import sessions

SETTLE_AFTER_FRAME = 3.0   # lets the engine write its cache out before the close


def one_start(session, server, timeout=60.0):
    """Exec to load event and to the first drawn frame, and the traffic."""
    mark = server.mark()
    loads = len(server.beacons.get("load", []))
    frames = len(server.beacons.get("frame", []))
    started = session.start()
    deadline = started + timeout
    frame = server.wait_beacon("frame", frames + 1, deadline, session.alive)
    load = server.wait_beacon("load", loads + 1, time.monotonic() + 5, session.alive)
    traffic = server.traffic_since(mark)
    return {"ok": frame is not None, "load_ms": None if load is None else (load - started) * 1000.0,
            "frame_ms": None if frame is None else (frame - started) * 1000.0, **traffic}


def heavy_game(build, chosen, rounds, log=print):
    resources, total = game_assets.heavy_game()
    log(f"heavy game: {len(resources)} files, {total / 2 ** 20:.1f} MiB")
    results = {key: {"fill": [], "warm": [], "cold": []} for key, _, _ in chosen}
    displays = {key: driver.Display() for key, _, _ in chosen}
    server = game_server.GameServer(resources)
    try:
        for round_number in range(rounds):
            # The order reversed every other round, so no program always goes first.
            for key, _, make_command in (chosen if round_number % 2 == 0 else list(reversed(chosen))):
                home = sessions.Home()
                try:
                    for phase in ("fill", "warm", "cold"):
                        if phase == "cold":
                            home.clear_profile()
                        session = sessions.Session(make_command, build, displays[key].name, home, server.url)
                        entry = one_start(session, server)
                        if entry["ok"]:
                            time.sleep(SETTLE_AFTER_FRAME)
                        entry["closed_cleanly"] = session.close()
                        results[key][phase].append(entry)
                        log(f"heavy round {round_number + 1} {key:<9} {phase}: frame {entry['frame_ms']}, "
                            f"load {entry['load_ms']}, {entry['bytes']} bytes in {entry['requests']} requests "
                            f"{entry['by_status']}")
                finally:
                    home.remove()
    finally:
        server.stop()
        for display in displays.values():
            display.stop()
    for key, phases in results.items():
        summary = {}
        for phase in ("fill", "warm", "cold"):
            good = [e for e in phases[phase] if e["ok"]]
            for figure in ("load_ms", "frame_ms", "bytes"):
                summary[f"{phase}_{figure.replace('_ms', '')}{'_ms' if figure.endswith('_ms') else ''}"] = \
                    player_report.median([e[figure] for e in good])
            statuses = {}
            for e in good:
                for status, count in e["by_status"].items():
                    statuses.setdefault(status, []).append(count)
            summary[f"{phase}_statuses"] = " / ".join(
                f"{player_report.median(statuses.get(s, [0])):g}" for s in ("200", "206", "304"))
        summary["rounds"] = f"{len([e for e in phases['warm'] if e['ok']])}, {len([e for e in phases['cold'] if e['ok']])}"
        phases["summary"] = summary
    results["_game"] = {"files": len(resources), "bytes": total}
    return results


# ---------------------------------------------------------------------------
# Frame pacing

FRAME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Ossaria frames</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:#000}canvas{position:fixed;inset:0;width:100%;height:100%}</style>
</head><body><canvas id="screen"></canvas>
<script>
const SCENE = 'SCENE_NAME', WARMUP = 2000, SECONDS = MEASURE_SECONDS;
const canvas = document.getElementById('screen');
// The scene is drawn at the window's size: a program that opens smaller
// and is resized by the bench (surf) gets up to 10 s to reach 1280 x 800.
const opened = performance.now();
function begin() {
  if (innerWidth < 1280 && performance.now() - opened < 10000) { setTimeout(begin, 50); return; }
  canvas.width = innerWidth * devicePixelRatio; canvas.height = innerHeight * devicePixelRatio;
  const W = canvas.width, H = canvas.height;
  let draw, note = '';
  if (SCENE === 'canvas') {
    const g = canvas.getContext('2d');
    const balls = Array.from({ length: 300 }, (_, i) => ({ x: (i * 97) % W, y: (i * 53) % H, vx: 1 + i % 5, vy: 1 + i % 3,
                                                           r: 6 + i % 18, c: `hsl(${i * 37 % 360},70%,55%)` }));
    draw = t => {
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
  } else {
    const gl = canvas.getContext('webgl');
    if (!gl) { note = 'no WebGL context'; }
    else {
      const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
      const program = gl.createProgram();
      gl.attachShader(program, shader(gl.VERTEX_SHADER,
        'attribute vec2 p; uniform float t; varying vec3 c; void main() { float a = t + p.x * 3.0; ' +
        'vec2 q = vec2(p.x * cos(a) - p.y * sin(a), p.x * sin(a) + p.y * cos(a)); ' +
        'gl_Position = vec4(q * 0.9, 0.0, 1.0); c = vec3(0.5 + 0.5 * sin(a), 0.5 + 0.5 * cos(a * 1.3), 0.6); }'));
      gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
        'precision mediump float; varying vec3 c; void main() { gl_FragColor = vec4(c, 1.0); }'));
      gl.linkProgram(program); gl.useProgram(program);
      const points = new Float32Array(20000 * 6);
      for (let i = 0; i < points.length; i += 6) {
        const x = Math.sin(i * 0.37) * 0.9, y = Math.cos(i * 0.61) * 0.9, s = 0.03;
        points.set([x, y, x + s, y, x, y + s], i);
      }
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, points, gl.STATIC_DRAW);
      const where = gl.getAttribLocation(program, 'p');
      gl.enableVertexAttribArray(where); gl.vertexAttribPointer(where, 2, gl.FLOAT, false, 0, 0);
      const time = gl.getUniformLocation(program, 't');
      gl.viewport(0, 0, W, H);
      note = gl.getParameter(gl.VERSION);
      draw = t => { gl.clearColor(0.05, 0.05, 0.1, 1); gl.clear(gl.COLOR_BUFFER_BIT);
                    gl.uniform1f(time, t / 1000); gl.drawArrays(gl.TRIANGLES, 0, points.length / 2); };
    }
  }
  const intervals = [];
  let first = null, last = null;
  function frame(t) {
    if (first === null) first = t;
    if (t - first > WARMUP && last !== null) intervals.push(t - last);
    last = t;
    draw(t);
    if (t - first < WARMUP + SECONDS * 1000) requestAnimationFrame(frame);
    else fetch('/report/frames', { method: 'POST', body: JSON.stringify({ intervals, note, width: W, height: H }) });
  }
  if (draw) requestAnimationFrame(frame);
  else fetch('/report/frames', { method: 'POST', body: JSON.stringify({ intervals: [], note }) });
}
begin();
</script></body></html>
"""


def frame_figures(intervals, note):
    if not intervals:
        return {"count": 0, "note": note or "no frames", "intervals_ms": []}
    middle = statistics.median(intervals)
    return {"count": len(intervals), "median_ms": middle, "p99_ms": player_report.quantile(intervals, 0.99),
            "long": sum(1 for v in intervals if v > 2 * middle), "max_ms": max(intervals),
            "fps": len(intervals) / (sum(intervals) / 1000.0), "note": note,
            "intervals_ms": [round(v, 3) for v in intervals]}


def frame_pacing(build, chosen, seconds, rounds=1, log=print):
    """Each scene on each program, `rounds` times, the programs' order
    reversed every other round so that a drift of the machine's load falls
    on all of them alike; the intervals of every round are pooled."""
    pooled = {key: {"canvas": [], "webgl": []} for key, _, _ in chosen}
    notes, sizes, per_round = {}, {}, {key: {"canvas": [], "webgl": []} for key, _, _ in chosen}
    displays = {key: driver.Display() for key, _, _ in chosen}
    try:
        for round_index in range(rounds):
            for scene in ("canvas", "webgl"):
                page = FRAME_PAGE.replace("SCENE_NAME", scene).replace("MEASURE_SECONDS", str(seconds))
                order = chosen if round_index % 2 == 0 else list(reversed(chosen))
                for key, _, make_command in order:
                    body = one_frame_run(build, key, displays[key].name, make_command, page, seconds)
                    intervals = body.get("intervals") or []
                    pooled[key][scene] += intervals
                    notes[(key, scene)] = body.get("note", "")
                    sizes[(key, scene)] = [body.get("width"), body.get("height")]
                    one = frame_figures(intervals, body.get("note", ""))
                    one.pop("intervals_ms")
                    per_round[key][scene].append(one)
                    log(f"frames round {round_index + 1}/{rounds} {scene:<6} {key:<9} {one['count']} frames, "
                        f"median {one.get('median_ms')}, p99 {one.get('p99_ms')}, long {one.get('long')}, "
                        f"{one.get('note')}")
    finally:
        for display in displays.values():
            display.stop()
    results = {key: {} for key in pooled}
    for key, scenes in pooled.items():
        for scene, intervals in scenes.items():
            results[key][scene] = frame_figures(intervals, notes.get((key, scene), ""))
            results[key][scene]["size"] = sizes.get((key, scene))
            results[key][scene]["rounds"] = per_round[key][scene]
    return results


def one_frame_run(build, key, display, make_command, page, seconds):
    """The report the frame page posts back after `seconds` of frames."""
    server = game_server.GameServer({"/": game_server.Resource(page.encode(), "text/html; charset=utf-8")})
    home = sessions.Home()
    session = sessions.Session(make_command, build, display, home, server.url)
    try:
        started = session.start()
        if key == "surf":
            # The scene is drawn at the window's size.
            surf_at_full_size(session, display)
        done = server.wait_beacon("report/frames", 1, started + seconds + 40, session.alive)
        report = server.reports_at("/report/frames")
        return report[0][1] if done and report else {"intervals": [], "note": "no report"}
    finally:
        session.close()
        server.stop()
        home.remove()


# ---------------------------------------------------------------------------
# Input latency

INPUT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Ossaria input</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:rgb(200,40,40)}</style></head><body>
<script>
// A key press turns the whole page to the other colour on the next frame.
let red = true, pending = false;
addEventListener('keydown', e => {
  if (e.key !== 'x') return;
  e.preventDefault();
  if (pending) return;
  pending = true;
  requestAnimationFrame(() => {
    red = !red; pending = false;
    document.body.style.background = red ? 'rgb(200,40,40)' : 'rgb(40,40,200)';
  });
});
addEventListener('load', () => { fetch('/beacon/load', { cache: 'no-store' }); });
</script></body></html>
"""


def surf_at_full_size(session, display, wait_s=8.0):
    """surf opens at 800 x 600 and may size itself again as it maps: resize
    it until 1280 x 800 holds. Its window, as it is at the end."""
    deadline = time.monotonic() + wait_s
    window = session.window()
    while window and window[3:] != (1280, 800) and time.monotonic() < deadline:
        subprocess.run(["xdotool", "windowsize", str(window[0]), "1280", "800"],
                       env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=10)
        time.sleep(0.3)
        window = session.window()
    return window


def start_input_page(build, key, make_command, display):
    """(server, home, session) of a program started on the input page."""
    server = game_server.GameServer({"/": game_server.Resource(INPUT_PAGE.encode(), "text/html; charset=utf-8")})
    home = sessions.Home()
    session = sessions.Session(make_command, build, display, home, server.url)
    session.start()
    return server, home, session


def settled_window(session, key, display):
    return surf_at_full_size(session, display) if key == "surf" else session.window()


def stop_input_page(server, home, session):
    session.close()
    server.stop()
    home.remove()


def time_presses(build, display, window, count, into):
    wid, x, y, width, height = window
    done = sessions.xprobe(build, display, "keys", wid, x + width // 2, y + height // 2, count, timeout=120)
    found = []
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[1] == "miss":
            into["misses"] += 1
        elif len(parts) == 3:
            found.append(float(parts[1]))
            into[parts[2]] += 1
    into["latencies_ms"] += found
    into["blocks"].append(player_report.median(found))


def input_latency(build, chosen, presses, fresh=False, log=print):
    """Key press to changed pixels, in blocks of ten presses interleaved
    across the programs, so every program sees the same stretch of machine
    time. With `fresh`, every block is timed on a newly started program, so
    that what differs from one start of the same program to the next (where
    its processes and threads land) averages out instead of standing as a
    difference between programs."""
    results = {key: {"latencies_ms": [], "misses": 0, "damage": 0, "poll": 0, "blocks": [], "fresh": fresh}
               for key, _, _ in chosen}
    displays = {key: driver.Display() for key, _, _ in chosen}
    blocks = max(1, presses // 10)
    runs = {}
    try:
        if not fresh:
            for key, _, make_command in chosen:
                runs[key] = start_input_page(build, key, make_command, displays[key].name)
            for key, (server, _, session) in runs.items():
                server.wait_beacon("load", 1, time.monotonic() + driver.LAUNCH_TIMEOUT, session.alive)
            time.sleep(2)
            for key, (_, _, session) in runs.items():
                results[key]["window"] = settled_window(session, key, displays[key].name)
        for block in range(blocks):
            order = chosen if block % 2 == 0 or not fresh else list(reversed(chosen))
            for key, _, make_command in order:
                if fresh:
                    runs[key] = start_input_page(build, key, make_command, displays[key].name)
                    server, _, session = runs[key]
                    server.wait_beacon("load", 1, time.monotonic() + driver.LAUNCH_TIMEOUT, session.alive)
                    time.sleep(2)
                    results[key]["window"] = settled_window(session, key, displays[key].name)
                try:
                    if results[key]["window"]:
                        time_presses(build, displays[key].name, results[key]["window"], presses // blocks,
                                     results[key])
                finally:
                    if fresh:
                        stop_input_page(*runs.pop(key))
            log(f"input block {block + 1}/{blocks}: " + ", ".join(
                f"{k} median {player_report.median(v['latencies_ms'])}" for k, v in results.items()))
    finally:
        for run in runs.values():
            stop_input_page(*run)
        for display in displays.values():
            display.stop()
    for key, r in results.items():
        values = r["latencies_ms"]
        r["count"] = len(values)
        r["median_ms"] = player_report.median(values)
        r["p90_ms"] = player_report.quantile(values, 0.9)
        r["range"] = f"{min(values):.1f}–{max(values):.1f}" if values else None
        r["by"] = f"{r['damage']} / {r['poll']}"
        r["median_ci_ms"] = player_report.bootstrap_median(values)
        # Blocks resampled whole: presses of one start are not independent.
        r["blocks"] = [b for b in r["blocks"] if b is not None]
        r["block_median_ms"] = player_report.median(r["blocks"])
    floor = results.get("floor", {})
    for key, r in results.items():
        if floor.get("latencies_ms") and r["latencies_ms"] and key != "floor":
            r["median_ratio_to_floor"] = r["median_ms"] / player_report.median(floor["latencies_ms"])
            r["median_ratio_ci"] = player_report.bootstrap_median_ratio(r["latencies_ms"], floor["latencies_ms"])
            r["block_ratio_to_floor"] = r["block_median_ms"] / floor["block_median_ms"]
            r["block_ratio_ci"] = player_report.bootstrap_median_ratio(r["blocks"], floor["blocks"])
    return results
