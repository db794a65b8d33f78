"""Starting with a saved address, and what start-up makes of the file."""
import unittest

from harness import LauncherTestCase
import time


class SavedAddress(LauncherTestCase):
    def test_valid_files_open_the_origin_directly(self):
        server = self.server({"/": "<script>fetch('/shown?' + location.pathname)</script>"})
        for name, content in [("plain", server.origin), ("untidy", f"  {server.origin}/lobby?x=1\r\n"),
                              ("blank lines", f"\n\n{server.origin}\n")]:
            with self.subTest(name):
                launcher = self.launch(content)
                self.assertEqual(server.wait_for_query("/shown"), "/")
                self.assertFalse(launcher.shows_setup_page())
                self.assertEqual(launcher.saved(), content.encode(), "start-up never rewrites the file")
                launcher.stop()
                server.requests.clear()

    def test_unusable_files_give_the_setup_page_and_stay(self):
        server = self.server({"/": "game"})
        for name, content in [("byte-order mark", b"\xef\xbb\xbf" + server.origin.encode()),
                              ("invalid utf-8", server.origin.encode() + b"\xc0\xaf"),
                              ("bare host", f"127.0.0.1:{server.port}".encode()),
                              ("utf-16", "\ufeff".encode("utf-16-le") + server.origin.encode("utf-16-le"))]:
            with self.subTest(name):
                launcher = self.launch(content)
                launcher.wait_setup_page()
                time.sleep(0.3)
                self.assertEqual(server.paths(), [])
                self.assertEqual(launcher.saved(), content)
                launcher.stop()


if __name__ == "__main__":
    unittest.main()
