"""Ending a child process the tests started: asked first, killed if it
will not go, and waited for either way, so no zombie is left."""
import subprocess


def end(process, timeout):
    """SIGTERM, up to `timeout` seconds to go, then SIGKILL."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
