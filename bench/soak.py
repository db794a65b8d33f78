"""An hour of play, compressed: the launcher and the floor side by side, each
on its own display, on a game page that keeps working (timers, a canvas, a
WebSocket streaming 20 messages/s, localStorage and IndexedDB writes), with
Ctrl+Shift+S and a reconnect through the form every few minutes. Memory
(summed PSS) and open file descriptors of every process are sampled at a
fixed period; the trend is a least-squares slope."""
import json
import os
import subprocess
import time

import driver
import game_server
import sessions

SOAK_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Ossaria soak</title>
<style>body{margin:0;background:#1b1a20;color:#ddd;font:14px sans-serif}canvas{display:block}</style></head>
<body><canvas id="board" width="480" height="320"></canvas><div id="status">starting</div>
<script>
const state = { messages: 0, opened: 0, writes: 0, players: [] };
let socket = null;
function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.onopen = () => { state.opened++; };
  socket.onmessage = event => { const m = JSON.parse(event.data); state.messages++; state.players = m.players; };
  // A dropped connection comes back after a second, as a game client's does.
  socket.onclose = () => { setTimeout(connect, 1000); };
}
connect();
const board = document.getElementById('board').getContext('2d');
setInterval(() => {
  board.fillStyle = '#242230'; board.fillRect(0, 0, 480, 320);
  board.fillStyle = '#e0b050';
  for (const p of state.players) board.fillRect(p.x * 0.46, p.y * 0.44, 10, 10);
  document.getElementById('status').textContent =
    `messages ${state.messages}, connections ${state.opened}, writes ${state.writes}`;
}, 100);
setInterval(() => {
  if (socket && socket.readyState === 1) socket.send(JSON.stringify({ input: state.messages % 4 }));
}, 200);
const filler = 'x'.repeat(2048);
setInterval(() => {
  localStorage.setItem('slot' + (state.writes % 50), JSON.stringify({ at: Date.now(), filler }));
  state.writes++;
}, 1000);
const opening = indexedDB.open('soak', 1);
opening.onupgradeneeded = () => opening.result.createObjectStore('saves');
opening.onsuccess = () => {
  const database = opening.result;
  setInterval(() => {
    const store = database.transaction('saves', 'readwrite').objectStore('saves');
    store.put({ at: Date.now(), players: state.players, filler }, state.writes % 20);
  }, 5000);
};
// The floor has no server form of its own: the page takes it to the
// launcher's own setup page, served by the bench, on the same keys.
addEventListener('keydown', e => {
  if (!window.ipc && e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 's') {
    e.preventDefault(); location.href = '/setup';
  }
});
addEventListener('load', () => { fetch('/beacon/load', { cache: 'no-store' }); });
</script></body></html>
"""

# In the floor, the setup page's message goes to a navigation instead.
FLOOR_IPC = "<script>window.ipc = { postMessage: address => { location.href = address; } };</script>\n"


def floor_setup_page(build, address):
    """The launcher's setup page exactly as the launcher shows it (so both
    programs pay for the same markup, styles and fonts), with `window.ipc`
    standing in for the launcher's bridge."""
    page = subprocess.run([os.path.join(build, "bench", "ossaria_setup_page"), address], capture_output=True,
                          text=True, check=True).stdout
    if page.count("</head>") != 1:
        raise SystemExit("the setup page has no single </head> to put the floor's bridge before")
    return page.replace("</head>", FLOOR_IPC + "</head>")


def least_squares(points):
    """Slope and intercept of y on x."""
    n = len(points)
    if n < 2:
        return None, None
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    if spread == 0:
        return None, None
    slope = sum((x - mean_x) * (y - mean_y) for x, y in points) / spread
    return slope, mean_y - slope * mean_x


def sample(session):
    pids = session.pids() if session.alive() else set()
    pss, rss, each = driver.memory_of(pids)
    return {"pss_mib": pss / 1024.0, "rss_mib": rss / 1024.0, "fds": sessions.file_descriptors(pids),
            "processes": len(pids),
            "pss_by_process_mib": [[p["name"], round(p["pss_kib"] / 1024.0, 1)] for p in each]}


def run_soak(build, out, chosen, minutes=30.0, sample_s=30.0, cycle_s=300.0, log=print):
    """`chosen`: [(key, label, make_command)] run side by side. Writes
    soak.json into `out` after every sample, so a cut-short run still shows."""
    started = {}
    result = {"minutes": minutes, "sample_s": sample_s, "cycle_s": cycle_s, "load_before": driver.load_average(),
              "programs": {}}
    displays, servers, homes, runs = {}, {}, {}, {}
    try:
        for key, _, make_command in chosen:
            displays[key] = driver.Display()
            server = game_server.GameServer({})
            server.resources["/"] = game_server.Resource(SOAK_PAGE.encode(), "text/html; charset=utf-8")
            server.resources["/setup"] = game_server.Resource(
                floor_setup_page(build, server.url.rstrip("/")).encode(), "text/html; charset=utf-8")
            servers[key], homes[key] = server, sessions.Home()
            runs[key] = sessions.Session(make_command, build, displays[key].name, homes[key], server.url)
        for key in runs:
            started[key] = runs[key].start()
        for key in runs:
            loaded = servers[key].wait_beacon("load", 1, time.monotonic() + driver.LAUNCH_TIMEOUT, runs[key].alive)
            result["programs"][key] = {"load_s": None if loaded is None else loaded - started[key],
                                       "samples": [], "cycles": [], "drops": []}
            runs[key].window()
        origin = time.monotonic()
        next_sample, next_cycle, next_drop = 0.0, cycle_s, cycle_s / 2
        end = minutes * 60.0
        cycles_done = 0
        while True:
            now = time.monotonic() - origin
            if now >= next_sample:
                for key in runs:
                    entry = {"t_s": round(now, 1), **sample(runs[key]), "ws_messages": servers[key].ws_messages,
                             "ws_opened": servers[key].ws_opened,
                             "loads": len(servers[key].beacons.get("load", []))}
                    result["programs"][key]["samples"].append(entry)
                log(f"soak {now / 60:5.1f} min: " + "; ".join(
                    f"{key} PSS {result['programs'][key]['samples'][-1]['pss_mib']:.1f} MiB, "
                    f"fds {result['programs'][key]['samples'][-1]['fds']}" for key in runs))
                write(out, result)
                next_sample += sample_s
                if now >= end:
                    break
            if now >= next_drop and next_drop < end:
                for key in runs:
                    result["programs"][key]["drops"].append({"t_s": round(now, 1),
                                                             "closed": servers[key].drop_websockets()})
                next_drop += cycle_s
            if now >= next_cycle and next_cycle < end:
                cycles_done += 1
                for key in runs:
                    loads = len(servers[key].beacons.get("load", []))
                    sessions.press(displays[key].name, "ctrl+shift+s")
                    result["programs"][key]["cycles"].append({"t_s": round(now, 1), "loads_before": loads})
                time.sleep(3)
                for key in runs:
                    sessions.press(displays[key].name, "Return")
                for key in runs:
                    cycle = result["programs"][key]["cycles"][-1]
                    back = servers[key].wait_beacon("load", cycle["loads_before"] + 1, time.monotonic() + 20,
                                                    runs[key].alive)
                    cycle["reloaded"] = back is not None
                next_cycle += cycle_s
            time.sleep(max(0.05, min(next_sample, next_cycle, next_drop) - (time.monotonic() - origin)))
    finally:
        for key in runs:
            runs[key].close()
        for key in servers:
            servers[key].stop()
        for key in displays:
            displays[key].stop()
        for key in homes:
            homes[key].remove()
    result["load_after"] = driver.load_average()
    result["summary"] = {key: summarise(program, cycle_s) for key, program in result["programs"].items()}
    write(out, result)
    return result


def summarise(program, cycle_s):
    samples = program["samples"]
    hours = [(s["t_s"] / 3600.0) for s in samples]
    pss_slope, _ = least_squares(list(zip(hours, (s["pss_mib"] for s in samples))))
    fd_slope, _ = least_squares(list(zip(hours, (s["fds"] for s in samples))))
    # After the first two minutes, once caches and JIT have filled.
    later = [s for s in samples if s["t_s"] >= 120]
    pss_slope_later, _ = least_squares([(s["t_s"] / 3600.0, s["pss_mib"]) for s in later])
    # From a minute after the first cycle on: the trend once every program
    # has been through the form once.
    first_cycle = program["cycles"][0]["t_s"] + 60.0 if program["cycles"] else 0.0
    settled = [(s["t_s"] / 3600.0, s["pss_mib"]) for s in samples if s["t_s"] >= first_cycle]
    pss_slope_settled, _ = least_squares(settled)
    # One sample a cycle, a minute after each (half a cycle when cycles are
    # shorter; and one before the first): growth per Ctrl+Shift+S cycle.
    marks = [c["t_s"] for c in program["cycles"]]
    after = min(60.0, cycle_s / 2)
    picked = []
    for index, moment in enumerate([0.0] + marks):
        near = min(samples, key=lambda s: abs(s["t_s"] - (moment + after)), default=None)
        if near is not None:
            picked.append((index, near))
    cycle_pss, _ = least_squares([(i, s["pss_mib"]) for i, s in picked])
    cycle_fds, _ = least_squares([(i, s["fds"]) for i, s in picked])
    return {
        "samples": len(samples),
        "pss_first_mib": samples[0]["pss_mib"] if samples else None,
        "pss_last_mib": samples[-1]["pss_mib"] if samples else None,
        "pss_max_mib": max((s["pss_mib"] for s in samples), default=None),
        "pss_slope_mib_per_h": pss_slope,
        "pss_slope_after_2min_mib_per_h": pss_slope_later,
        "pss_slope_after_first_cycle_mib_per_h": pss_slope_settled,
        "fds_first": samples[0]["fds"] if samples else None,
        "fds_last": samples[-1]["fds"] if samples else None,
        "fds_max": max((s["fds"] for s in samples), default=None),
        "fd_slope_per_h": fd_slope,
        "cycles": len(marks),
        "cycles_reloaded": sum(1 for c in program["cycles"] if c.get("reloaded")),
        "pss_per_cycle_mib": cycle_pss,
        "fds_per_cycle": cycle_fds,
        "cycle_samples": [{"cycle": i, "t_s": s["t_s"], "pss_mib": s["pss_mib"], "fds": s["fds"]}
                          for i, s in picked],
        "ws_messages": samples[-1]["ws_messages"] if samples else 0,
        "ws_connections": samples[-1]["ws_opened"] if samples else 0,
    }


def write(out, result):
    path = os.path.join(out, "soak.json")
    with open(path + ".tmp", "w") as file:
        json.dump(result, file, indent=1)
    os.replace(path + ".tmp", path)
