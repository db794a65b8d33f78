"""Runs a command as `nobody` where no user namespace can be made, as on a
machine whose kernel or AppArmor forbids unprivileged ones:

    python3 no_user_namespaces.py COMMAND [ARGUMENT...]

It needs root (as the tests run here and in CI). This process makes a user
namespace mapping the first 65536 ids to themselves (written by a child that
stays outside it, with root's rights there), sets max_user_namespaces to 0
inside it (the limit holds for every namespace made below it,
user_namespaces(7)), then becomes nobody and execs the command, keeping its
process id. Bubblewrap, as nobody, then needs a user namespace of its own
and is refused one."""
import ctypes
import os
import sys

CLONE_NEWUSER = 0x10000000
NOBODY = 65534
IDS = 65536


def main(command):
    if not command:
        raise SystemExit(__doc__)
    libc = ctypes.CDLL(None, use_errno=True)
    ready_read, ready_write = os.pipe()
    mapped_read, mapped_write = os.pipe()
    parent = os.getpid()
    child = os.fork()
    if child == 0:
        os.close(ready_write)
        os.close(mapped_read)
        os.read(ready_read, 1)
        for kind in ("uid_map", "gid_map"):
            with open(f"/proc/{parent}/{kind}", "w") as file:
                file.write(f"0 0 {IDS}\n")
        os.write(mapped_write, b"1")
        os._exit(0)
    os.close(ready_read)
    os.close(mapped_write)
    if libc.unshare(CLONE_NEWUSER) != 0:
        raise SystemExit(f"unshare(CLONE_NEWUSER): {os.strerror(ctypes.get_errno())}")
    os.write(ready_write, b"1")
    if os.read(mapped_read, 1) != b"1" or os.waitpid(child, 0)[1] != 0:
        raise SystemExit("the user namespace's ids could not be mapped")
    with open("/proc/sys/user/max_user_namespaces", "w") as file:
        file.write("0\n")
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)
    os.execvp(command[0], command)


if __name__ == "__main__":
    main(sys.argv[1:])
