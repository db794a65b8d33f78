"""What the launcher finds in its data folder is never trusted: server.txt
as a fifo, a device or a socket, and the compiled top-level rule lists that
earlier versions kept in content-rules/, damaged every way a disk, a crash or
another program can leave them."""
import os
import shutil
import socket
import stat
import time
import unittest

from harness import LauncherTestCase, wait_until
import rule_list

OTHER_ROUTES = {"/": "<script>fetch('/shown')</script>other"}
# Navigates to the other server once loaded, as a hostile game's code would;
# reports that it still runs a moment later.
GAME_PAGE = ("<title>Game</title><body style='background:#00ff00'>"
             "<script>setTimeout(() => fetch('/alive'), 1500); onload = () => { location.href = '{other}/' }</script>")
MEMORY_LIMIT_MIB = 600


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def make_socket(path):
    holder = socket.socket(socket.AF_UNIX)
    holder.bind(path)
    holder.close()


SAVED_FILES = {
    "fifo": os.mkfifo,
    "link to a fifo": lambda path: (os.mkfifo(path + ".fifo"), os.symlink(path + ".fifo", path)),
    "link to /dev/zero": lambda path: os.symlink("/dev/zero", path),
    "link to /dev/urandom": lambda path: os.symlink("/dev/urandom", path),
    "link to /dev/null": lambda path: os.symlink("/dev/null", path),
    "socket": make_socket,
    "directory": os.mkdir,
}


def rewritten(path, change):
    with open(path, "rb") as file:
        data = bytearray(file.read())
    change(data)
    with open(path, "wb") as file:
        file.write(data)


def zero_bytecode(data):
    start, end = rule_list.sections(data)[2]
    data[start:end] = bytes(end - start)


def admit_everything(data):
    # The list's actions are "block" and "ignore-previous-rules", one byte
    # each: the block made an ignore, every rule admits.
    start, end = rule_list.sections(data)[1]
    data[start:end] = bytes([data[end - 1]]) * (end - start)


def truncate(data):
    del data[len(data) // 2:]


def older_engine(data):
    # The header's first field is the file format's version.
    data[0:4] = (int.from_bytes(data[0:4], "little") - 1).to_bytes(4, "little")


def compiled_for(store, origin, home, change=None):
    """The list for `origin` compiled by WebKit, at the name the game's list was kept under."""
    made = rule_list.compiled(os.path.join(home, "compiled"), origin)
    if change:
        rewritten(made, change)
    return made


def stored(change):
    def damage(store, game, other, home):
        shutil.move(compiled_for(store, game, home, change), os.path.join(store, rule_list.stored_name(game)))
    return damage


def link_to_the_others_list(store, game, other, home):
    os.symlink(compiled_for(store, other, home), os.path.join(store, rule_list.stored_name(game)))


def unreadable(store, game, other, home):
    stored(None)(store, game, other, home)
    os.chmod(os.path.join(store, rule_list.stored_name(game)), 0)


def named(make):
    def damage(store, game, other, home):
        make(os.path.join(store, rule_list.stored_name(game)))
    return damage


def store_is_a_file(store, game, other, home):
    os.rmdir(store)
    with open(store, "w") as file:
        file.write("not a folder")


RULE_LISTS = {
    "bytecode zeroed": stored(zero_bytecode),
    "bits flipped to admit every origin": stored(admit_everything),
    "truncated": stored(truncate),
    "of another engine version": stored(older_engine),
    "a fifo": named(os.mkfifo),
    "a link to the other server's list": link_to_the_others_list,
    "a link to /dev/zero": named(lambda path: os.symlink("/dev/zero", path)),
    "unreadable": unreadable,
    "a directory": named(os.mkdir),
    "a file where the store's folder was": store_is_a_file,
}


class StoredFiles(LauncherTestCase):
    def test_odd_saved_files_give_the_setup_page_at_once_and_stay(self):
        for name, make in SAVED_FILES.items():
            with self.subTest(name):
                self.fresh()
                launcher = self.launcher()
                os.makedirs(launcher.folder)
                make(launcher.saved_path)
                before = os.lstat(launcher.saved_path)
                launcher.start()
                launcher.wait_setup_page()
                self.assertLess(resident_mib(launcher.process.pid), MEMORY_LIMIT_MIB, "nothing was read without end")
                after = os.lstat(launcher.saved_path)
                self.assertEqual((stat.S_IFMT(after.st_mode), after.st_ino), (stat.S_IFMT(before.st_mode), before.st_ino))

    def test_a_connect_never_writes_through_a_fifo_at_the_saved_file(self):
        game = self.server({"/": "<script>fetch('/shown')</script>"})
        launcher = self.launcher()
        os.makedirs(launcher.folder)
        os.mkfifo(launcher.saved_path)
        launcher.start()
        launcher.wait_setup_page()
        launcher.connect(game.origin)
        game.wait_for("/shown")
        self.assertTrue(stat.S_ISFIFO(os.lstat(launcher.saved_path).st_mode), "the fifo is left as it is")
        # The window still answers: Ctrl+Shift+S brings the setup page.
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()

    def test_damaged_stored_rule_lists_are_never_used(self):
        for name, damage in RULE_LISTS.items():
            with self.subTest(name):
                self.fresh()
                other = self.server(OTHER_ROUTES)
                game = self.server({"/": GAME_PAGE, "/alive": ""})
                game.others(other)
                temporary = os.path.join(self.home, "tmp")
                os.makedirs(temporary)
                launcher = self.launcher(TMPDIR=temporary)
                store = os.path.join(launcher.folder, "content-rules")
                os.makedirs(store)
                damage(store, game.origin, other.origin, self.home)
                launcher.save(game.origin)
                launcher.start()
                game.wait_for("/alive")
                self.assertEqual(game.paths().count("/"), 1, "the game opened once and stayed")
                self.assertEqual(other.paths(), [], "the refused navigation sent no request")
                self.assertEqual(launcher.shot().pixel(640, 400), (0, 255, 0))
                launcher.stop()
                self.assertEqual(os.listdir(temporary), [], "nothing is left in the temporary folder")

    def test_without_any_rule_list_nothing_of_another_origin_is_requested(self):
        # No temporary folder to compile the list in, and no cache folder of
        # the launcher's to compile it in instead: no list at all, so the
        # navigation policy refuses the navigation before its request.
        other = self.server(OTHER_ROUTES)
        game = self.server({"/": GAME_PAGE, "/alive": ""})
        game.others(other)
        cache = os.path.join(self.home, "cache-file")
        open(cache, "w").close()
        launcher = self.launch(game.origin, TMPDIR=os.path.join(self.home, "absent"), XDG_CACHE_HOME=cache)
        game.wait_for("/alive")
        time.sleep(0.5)
        self.assertNotIn("/", other.paths(), "the refused navigation sent no request")
        self.assertEqual(game.paths().count("/"), 1)
        # Away from the notice in the middle, which says why.
        self.assertEqual(launcher.shot().pixel(40, 40), (0, 255, 0))

if __name__ == "__main__":
    unittest.main()
