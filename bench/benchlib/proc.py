"""What /proc says of a program's processes: the tree, memory, context
switches and open files."""
import os
import re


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
