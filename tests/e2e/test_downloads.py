"""Downloads ask the player: nothing is written until the player picks a
file in the save dialog, whoever started the download (here a frame of
another origin, an advertiser's say)."""
import os
import time
import unittest

from harness import LauncherTestCase, wait_until

ATTACHMENT = b"#!/bin/sh\necho owned\n"

# The other origin's frame downloads the file the moment it loads.
FRAME = "<script>location.href = '/file'</script>"


def attachment(name):
    return (200, {"Content-Type": "application/octet-stream",
                  "Content-Disposition": f'attachment; filename="{name}"'}, ATTACHMENT)


def broken_off(handler):
    """Promises a megabyte and closes after a few bytes."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", 'attachment; filename="big.bin"')
    handler.send_header("Content-Length", str(1 << 20))
    handler.end_headers()
    handler.wfile.write(b"x" * 1000)
    handler.wfile.flush()
    time.sleep(1.0)
    handler.close_connection = True
    handler.connection.shutdown(2)


class Downloads(LauncherTestCase):
    def files(self):
        """Every file under the home folder but the launcher's data."""
        found = set()
        for folder, folders, names in os.walk(self.home):
            folders[:] = [f for f in folders if f not in ("data", ".cache", ".local", ".config")]
            found.update(os.path.relpath(os.path.join(folder, n), self.home) for n in names
                         if not n.startswith("ossaria-stderr-"))
        return found

    def start_game(self, file_route, frame=FRAME):
        other = self.server({"/frame": frame, "/file": file_route})
        game = self.server({"/": "<iframe src='{other}/frame'></iframe>"})
        game.others(other)
        return self.launch(game.origin), other

    def save_dialog(self, launcher):
        return launcher.wait_dialog("Save File")

    def test_the_player_chooses_where_it_goes_with_a_safe_name(self):
        # The folder the dialog opens in, and the name it proposes.
        cases = [
            ("Downloads folder", True, ".bashrc", "Downloads/bashrc"),
            ("home without one", False, "../../.config/autostart/run.desktop", "run.desktop"),
        ]
        for name, downloads, suggested, saved in cases:
            with self.subTest(name):
                self.fresh()
                if downloads:
                    self.downloads_folder()
                before = self.files()
                launcher, other = self.start_game(attachment(suggested))
                dialog = self.save_dialog(launcher)
                time.sleep(0.5)
                self.assertEqual(self.files(), before, "nothing written before the player chose")
                launcher.answer(dialog, "Return")
                folder = os.path.dirname(os.path.join(self.home, saved))
                report = launcher.wait_dialog("Saved ")
                self.assertEqual(launcher.dialogs()[report],
                                 f"Saved \u201c{os.path.basename(saved)}\u201d in {folder}.")
                self.assertEqual(self.files() - before, {saved})
                with open(os.path.join(self.home, saved), "rb") as file:
                    self.assertEqual(file.read(), ATTACHMENT)

    def test_cancel_writes_nothing(self):
        self.downloads_folder()
        before = self.files()
        launcher, other = self.start_game(attachment("save.dat"))
        dialog = self.save_dialog(launcher)
        launcher.answer(dialog, "Escape")
        wait_until(lambda: not launcher.dialogs(), what="the save dialog to close")
        time.sleep(1.0)
        self.assertEqual(self.files(), before)
        self.assertEqual(launcher.dialogs(), {}, "a cancelled download reports nothing")

    def test_the_change_server_key_works_in_the_save_dialog(self):
        before = self.files()
        launcher, other = self.start_game(attachment("save.dat"))
        launcher.answer(self.save_dialog(launcher), "ctrl+shift+s")
        launcher.wait_setup_page()
        wait_until(lambda: not launcher.dialogs(), what="the save dialog to go with its page")
        self.assertEqual(self.files(), before)

    def test_an_existing_file_is_replaced_only_when_the_dialog_confirms(self):
        self.downloads_folder()
        kept = os.path.join(self.home, "Downloads", "save.dat")
        with open(kept, "wb") as file:
            file.write(b"the player's own")
        launcher, other = self.start_game(attachment("save.dat"))
        dialog = self.save_dialog(launcher)
        launcher.answer(dialog, "Return")
        # GTK's own question comes over the save dialog, which stays.
        time.sleep(1.5)
        self.assertIn(dialog, launcher.dialogs())
        with open(kept, "rb") as file:
            self.assertEqual(file.read(), b"the player's own", "not replaced before the answer")
        self.display.key("Escape")
        self.display.key("Escape")
        wait_until(lambda: not launcher.dialogs(), what="the dialogs to close")
        time.sleep(1.0)
        with open(kept, "rb") as file:
            self.assertEqual(file.read(), b"the player's own")

    def test_a_download_that_breaks_off_says_so_and_leaves_no_part(self):
        self.downloads_folder()
        before = self.files()
        launcher, other = self.start_game(broken_off)
        dialog = self.save_dialog(launcher)
        launcher.answer(dialog, "Return")
        report = launcher.wait_dialog("\u201cbig.bin\u201d")
        self.assertEqual(launcher.dialogs()[report], "\u201cbig.bin\u201d could not be downloaded.")
        self.assertEqual(self.files(), before)

    def test_a_page_that_keeps_downloading_is_stopped_after_three_cancels(self):
        frame = "<script>setInterval(() => { const a = document.createElement('a'); a.href = '/file';" \
                " a.download = 'x'; a.click(); fetch('/tried') }, 300)</script>"
        launcher, other = self.start_game(attachment("spam.bin"), frame)
        for _ in range(3):
            dialog = self.save_dialog(launcher)
            launcher.answer(dialog, "Escape")
            wait_until(lambda: dialog not in launcher.dialogs(), what="the save dialog to close")
        tried = other.paths().count("/tried")
        wait_until(lambda: other.paths().count("/tried") > tried + 5, what="the page to try again")
        self.assertEqual(launcher.dialogs(), {}, "no more save dialogs from that page")


if __name__ == "__main__":
    unittest.main()
