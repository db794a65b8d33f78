"""The soak: every program side by side on a page that keeps working, with
Ctrl+Shift+S and a reconnect every cycle."""
import os
import subprocess
import time

from .display import full_size
from .proc import memory_mib, open_files
from .runs import Home, Run
from .server import html, Server
from .settings import KEY_TIMEOUT, LAUNCH_TIMEOUT, log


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
                displays[program.name].key("ctrl+shift+s" if program.kind == "launcher" else "F9", check=False,
                                          timeout=KEY_TIMEOUT)
            time.sleep(3)
            for program in programs:
                displays[program.name].key("Return", check=False, timeout=KEY_TIMEOUT)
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
