#!/usr/bin/python3
"""A second start of the desktop program in the same home, under Xvfb with the smoke test's
session (window manager, private session bus, tray watcher): it shows the running program's
window and ends; started hidden it ends and changes nothing; once the running program was
killed, the next start runs.

Usage: second_start.e2e.py --program build/host/tessary-drive --artifacts build/artifacts/desktop
"""
import argparse
import importlib.util
import os
import subprocess
import sys
import threading
import unittest

_spec = importlib.util.spec_from_file_location(
    "desktop_smoke", os.path.join(os.path.dirname(os.path.abspath(__file__)), "smoke.e2e.py"))
smoke = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(smoke)

ASKED = "Another start of the program asked for the window"


def env_of(session, home):
    """The environment of a start in `home`, as smoke.Program makes it."""
    extra = {"HOME": home, "LANGUAGE": "en", "LANG": "C.UTF-8"}
    for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_STATE_HOME", ".local/state"),
                      ("XDG_DATA_HOME", ".local/share"), ("XDG_CACHE_HOME", ".cache"),
                      ("XDG_RUNTIME_DIR", ".run")):
        extra[name] = os.path.join(home, sub)
    return session.env(**extra)


def start_again(program, args=()):
    """The program started once more by the same user, in the same home; runs until it ends."""
    return subprocess.run([smoke.ARGS.program, *args], env=env_of(program.session, program.home),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=smoke.WAIT * 2)


class Restarted(smoke.Program):
    """A desktop start in the home an earlier program used (smoke.Program always makes a new one)."""

    def __init__(self, session, home):  # pylint: disable=super-init-not-called
        self.session, self.home = session, home
        self.lines, self.lock = [], threading.Condition()
        self.process = subprocess.Popen([smoke.ARGS.program], env=env_of(session, home), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        errors="replace")
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for_line("The main window is shown.")
        self.window = smoke.wait_until(self._find_window, "the restarted program's window")


def asked(program):
    return program.output().count(ASKED)


class SecondStart(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = smoke.Session(smoke.ARGS.artifacts)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def start(self, args=()):
        program = smoke.Program(self.session, args=args)
        self.addCleanup(program.stop)
        return program

    def only_window_is(self, program):
        """No window of another process: the second start never got as far as a window."""
        s = self.session
        clients = s.root.get_full_property(s.atom("_NET_CLIENT_LIST"), smoke.Xatom.WINDOW)
        pids = set()
        for wid in clients.value if clients else []:
            pid = s.x.create_resource_object("window", wid).get_full_property(s.atom("_NET_WM_PID"),
                                                                               smoke.Xatom.CARDINAL)
            if pid:
                pids.add(pid.value[0])
        self.assertEqual(pids, {program.process.pid})

    def test_a_second_start_shows_the_hidden_window_and_ends(self):
        program = self.start(args=("--hidden",))
        program.wait_for_line("The page is loaded.")
        self.assertIsNone(program._find_window(), "a window was shown")

        # Started with the session while the program runs hidden: nothing to do.
        again = start_again(program, ("--hidden",))
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))
        self.assertEqual(asked(program), 0)
        self.assertIsNone(program._find_window(), "a hidden second start showed the window")

        # Started by the user: the running program's window comes up, the second one ends.
        again = start_again(program)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn("Tessary Drive already runs; its window is shown.", again.stdout)
        self.assertEqual(asked(program), 1)
        program.window = smoke.wait_until(program._find_window, "the running program's window")
        smoke.wait_until(program.viewable, "the window to be shown")
        self.only_window_is(program)

        # Closed (hidden) and asked again: the same window comes back.
        program.request_close()
        smoke.wait_until(lambda: not program.viewable(), "the window to be hidden")
        again = start_again(program)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        smoke.wait_until(program.viewable, "the window to be shown again")
        self.only_window_is(program)
        self.assertIsNone(program.process.poll(), "the running program ended")

    def test_after_the_program_was_killed_the_next_start_runs(self):
        program = self.start()
        program.process.kill()
        program.process.wait()
        # The kernel dropped its lock with the process: the next start takes it and runs.
        restarted = Restarted(self.session, program.home)
        self.addCleanup(restarted.stop)
        smoke.wait_until(restarted.viewable, "the restarted program's window to be shown")
        self.assertNotIn("already runs", restarted.output())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--build", default=None)
    smoke.ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
