"""The heavy game: cold (empty profile) then warm (its cache), over the slow
link."""
import time

from .runs import Home, Run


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
