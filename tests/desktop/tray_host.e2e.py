#!/usr/bin/python3
"""The window on desktops with and without a tray: the real tessary-drive under Xvfb and
openbox, with the session bus's StatusNotifierWatcher (what a panel runs) taken away and given
back while the program runs. Without one, closing minimises and --hidden starts minimised, so
the window stays within reach; with one, closing hides. Screenshots: desktop-*.png.

Usage: tray_host.e2e.py --program build/host/tessary-drive --artifacts build/artifacts/desktop
"""
import argparse
import importlib.util
import os
import subprocess
import sys
import time
import unittest

from gi.repository import Gio, GLib
from Xlib import X

# The session, the program and the tray watcher of the smoke test.
_spec = importlib.util.spec_from_file_location("smoke", os.path.join(os.path.dirname(__file__), "smoke.e2e.py"))
smoke = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(smoke)
wait_until = smoke.wait_until

WATCHER = "org.kde.StatusNotifierWatcher"
ICONIC = 3  # WM_STATE: the window manager keeps the window minimised


def set_tray(session, shown):
    """Gives the watcher's name back to the bus (no tray) or takes it again (a panel starts)."""
    method, args = ("RequestName", GLib.Variant("(su)", (WATCHER, 4))) if shown else \
        ("ReleaseName", GLib.Variant("(s)", (WATCHER,)))
    reply = session.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                             args, "(u)").unpack()[0]
    assert reply == 1, f"{method} of {WATCHER} answered {reply}"
    session.tray_shown = shown


def wm_state(program):
    prop = program.window.get_full_property(program.session.atom("WM_STATE"), program.session.atom("WM_STATE"))
    return prop.value[0] if prop else None


def minimised(program):
    return wm_state(program) == ICONIC and not program.viewable()


def shoot(program, name):
    """The screen as a person would see it (the whole root window: a minimised window shows
    as nothing); for people to look at, never a check."""
    os.makedirs(program.session.artifacts, exist_ok=True)
    time.sleep(2)
    subprocess.run(["import", "-display", program.session.display_name, "-window", "root",
                    os.path.join(program.session.artifacts, name)], check=False)


def activate(program):
    """What the user does to bring a minimised window back (task bar, Alt+Tab, the window
    manager's list): ask the window manager to activate it."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(program.window.id)], env=program.session.env(),
                   check=True, timeout=smoke.WAIT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(program.viewable, "the window to be shown again")


class WindowWithoutATray(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = smoke.Session(smoke.ARGS.artifacts)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        set_tray(self.session, False)
        self.addCleanup(lambda: self.session.tray_shown or set_tray(self.session, True))

    def start(self, args=()):
        program = smoke.Program(self.session, args=args)
        self.addCleanup(program.stop)
        return program

    def test_closing_minimises_and_a_tray_that_comes_and_goes_is_followed(self):
        program = self.start()
        program.wait_for_line("No tray on this desktop: closing the window minimises it.")
        program.wait_for_line("Login : screen painted")
        window_id = program.window.id

        program.request_close()
        wait_until(lambda: minimised(program), "the window to be minimised")
        self.assertIsNone(program.process.poll(), "closing the window ended the process")
        shoot(program, "desktop-no-tray-closed.png")
        activate(program)
        self.assertEqual(program._find_window().id, window_id, "a new window was made")
        self.assertEqual(program.size(), (900, 750))
        shoot(program, "desktop-no-tray-reopened.png")

        # A panel starts: closing hides again, and the tray's open item brings the window back.
        set_tray(self.session, True)
        program.wait_for_line("A tray shows the program's icon: closing the window hides it.")
        program.request_close()
        wait_until(lambda: not program.viewable() and wm_state(program) != ICONIC, "the window to be hidden")
        # The panel goes away while the window is hidden: the window comes back minimised.
        set_tray(self.session, False)
        program.wait_for_line("The tray is gone: the hidden window is now minimised.")
        wait_until(lambda: minimised(program), "the hidden window to be minimised")
        activate(program)
        self.assertEqual(program._find_window().id, window_id, "a new window was made")

    def test_hidden_start_shows_the_window_minimised(self):
        program = self.start(args=("--hidden",))
        program.window = wait_until(program._find_window, "the window among the managed windows")
        wait_until(lambda: minimised(program), "the window to be minimised")
        # The page loads behind it as in a hidden start.
        program.wait_for_line("The page is loaded.")
        activate(program)
        self.assertEqual(program.size(), (900, 750))
        program.wait_for_line("Login : screen painted")
        shoot(program, "desktop-no-tray-hidden-start-opened.png")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--build", required=True)
    smoke.ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
