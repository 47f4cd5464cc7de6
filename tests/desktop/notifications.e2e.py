#!/usr/bin/python3
"""The notification of new sync errors on a real notification server: the real tessary-drive
under Xvfb and openbox, with dunst serving org.freedesktop.Notifications on the session bus, a
bus monitor that reads the Notify call and the server's signals, and the local platform stack.
A signed-in user's first pass meets a conflict; the notification is shown with its texts, and
its click (dunst's own action) brings the hidden window back on the sync errors screen.
Screenshots: desktop-*.png.

Usage: notifications.e2e.py --program build/host/tessary-drive --artifacts build/artifacts/desktop
       --build build   (inside `unshare --net`: it starts the local stack)
"""
import argparse
import importlib.util
import json
import os
import subprocess
import sys
import threading
import time
import unittest

from gi.repository import Gio, GLib

_spec = importlib.util.spec_from_file_location("smoke", os.path.join(os.path.dirname(__file__), "smoke.e2e.py"))
smoke = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(smoke)
wait_until = smoke.wait_until

DUNSTRC = """[global]
    font = DejaVu Sans 11
    width = 420
    offset = 10x40
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""


class BusMonitor:
    """Everything said to and by the notification server, as a desktop's bus sees it."""

    RULES = ["type='method_call',interface='org.freedesktop.Notifications'",
             "type='method_return'",
             "type='signal',interface='org.freedesktop.Notifications'"]

    def __init__(self, address):
        self.lock = threading.Condition()
        self.calls = []  # (serial, sender, member, arguments)
        self.replies = {}  # reply serial -> arguments
        self.signals = []  # (member, arguments)
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                  "BecomeMonitor", GLib.Variant("(asu)", (self.RULES, 0)), None,
                                  Gio.DBusCallFlags.NONE, 10_000, None)
        # After the answer above, which the filter would swallow; nothing is said on the bus yet.
        self.connection.add_filter(self._seen)

    def _seen(self, connection, message, incoming):
        if not incoming:
            return message
        body = message.get_body()
        arguments = body.unpack() if body is not None else ()
        kind = message.get_message_type()
        with self.lock:
            if kind == Gio.DBusMessageType.METHOD_CALL:
                self.calls.append((message.get_serial(), message.get_sender(), message.get_member(), arguments))
            elif kind == Gio.DBusMessageType.METHOD_RETURN:
                self.replies[(message.get_destination(), message.get_reply_serial())] = arguments
            elif kind == Gio.DBusMessageType.SIGNAL:
                self.signals.append((message.get_member(), arguments))
            self.lock.notify_all()
        return None  # a monitor only looks

    def notify_calls(self):
        with self.lock:
            return [(serial, sender, arguments) for serial, sender, member, arguments in self.calls
                    if member == "Notify"]

    def reply_to(self, sender, serial):
        with self.lock:
            return self.replies.get((sender, serial))

    def signal_list(self):
        with self.lock:
            return list(self.signals)

    def close(self):
        self.connection.close_sync(None)


class NotificationOfNewSyncErrors(unittest.TestCase):
    def setUp(self):
        self.session = smoke.Session(smoke.ARGS.artifacts)
        self.addCleanup(self.session.close)
        dunst_home = os.path.join(self.session.tmp, "dunst-home")
        os.makedirs(dunst_home)
        config = os.path.join(dunst_home, "dunstrc")
        with open(config, "w") as f:
            f.write(DUNSTRC)
        self.env = self.session.env(HOME=dunst_home)
        dunst = subprocess.Popen(["dunst", "-config", config], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.session.processes.append(dunst)
        wait_until(lambda: self.session.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 GLib.Variant("(s)", ("org.freedesktop.Notifications",)),
                                                 "(b)").unpack()[0], "dunst on the session bus")
        self.monitor = BusMonitor(self.session.bus_address)
        self.addCleanup(self.monitor.close)

    def dunstctl(self, *args):
        return subprocess.run(["dunstctl", *args], env=self.env, capture_output=True, text=True, check=True,
                              timeout=smoke.WAIT).stdout.strip()

    def shoot(self, name, program=None):
        """For people to look at, never a check: the whole screen, or the program's window."""
        os.makedirs(self.session.artifacts, exist_ok=True)
        time.sleep(2)
        crop = []
        if program is not None:
            (x, y), (width, height) = program.position(), program.size()
            crop = ["-crop", f"{width}x{height}+{x}+{y}", "+repage"]
        subprocess.run(["import", "-display", self.session.display_name, "-window", "root", *crop,
                        os.path.join(self.session.artifacts, name)], check=False)

    def test_new_sync_errors_are_notified_and_the_click_opens_the_errors_screen(self):
        stack = smoke.LocalStack(smoke.ARGS.build)
        self.addCleanup(stack.stop)
        record = stack.sign_in("demo", "demo")

        def signed_in_with_a_conflict(env, dirs):
            # Signed in, with Team switched on and a file of the user's own where alice's
            # handbook is: the start-up pass meets a conflict at creation.
            smoke.store_auth_record(env, dirs, record)
            app = os.path.join(dirs["XDG_CONFIG_HOME"], "com.tessary.drive")
            os.makedirs(app)
            with open(os.path.join(app, ".sync"), "w") as f:
                json.dump({"boxes": {"labs_team": {
                    "tree": [], "name": "Team", "status": 2, "mode": 0, "dirty": False,
                    "updatedAt": 0, "processCounter": 0}}}, f)
            team = os.path.join(env["HOME"], "Documents", "Tessary Drive", "Team (labs_team)")
            os.makedirs(team)
            with open(os.path.join(team, "handbook.pdf"), "w") as f:
                f.write("my own handbook\n")

        program = smoke.Program(self.session, prepare=signed_in_with_a_conflict)
        self.addCleanup(program.stop)
        program.wait_for_line("The page shows /")

        notify = wait_until(self.monitor.notify_calls, "the Notify call", smoke.WAIT * 2)
        self.assertEqual(len(notify), 1, notify)
        serial, sender, arguments = notify[0]
        app_name, replaces, icon, summary, body, actions, hints, timeout = arguments
        self.assertEqual((app_name, replaces, icon), ("Tessary Drive", 0, "tessary-drive"))
        self.assertEqual(summary, "New sync errors")
        self.assertEqual(body, "1 new sync errors in Team")
        self.assertEqual(actions, ["default", "New sync errors"])
        self.assertEqual(timeout, -1)
        # The server took it and shows it.
        notification_id = wait_until(lambda: self.monitor.reply_to(sender, serial), "dunst's answer")[0]
        self.assertGreater(notification_id, 0)
        self.assertEqual(self.dunstctl("count", "displayed"), "1")
        self.shoot("desktop-boxes.png", program)

        # The window is out of sight when the notification is clicked, its page let go (the
        # engine runs on without it): the page is made again on the errors screen.
        program.request_close()
        wait_until(lambda: not program.viewable(), "the window to be hidden")
        program.wait_for_line("The page is let go while the window is closed.")
        self.shoot("desktop-notification.png")

        self.dunstctl("action", "0")
        wait_until(lambda: ("ActionInvoked", (notification_id, "default")) in self.monitor.signal_list(),
                   "dunst's ActionInvoked signal")
        wait_until(program.viewable, "the window to come back")
        program.wait_for_line("The page is made again.")
        program.wait_for_line("The page shows /sync-errors")
        self.shoot("desktop-sync-errors.png", program)

    def test_a_click_on_another_programs_notification_changes_nothing(self):
        program = smoke.Program(self.session)
        self.addCleanup(program.stop)
        program.wait_for_line("Login : screen painted")
        program.request_close()
        wait_until(lambda: not program.viewable(), "the window to be hidden")
        # Another program's notification, with a default action of its own.
        self.session.bus_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              "org.freedesktop.Notifications", "Notify",
                              GLib.Variant("(susssasa{sv}i)", ("other", 0, "", "Other program", "Its text",
                                                              ["default", "Open"], {}, -1)), "(u)")
        wait_until(lambda: self.dunstctl("count", "displayed") == "1", "the other program's notification")
        self.dunstctl("action", "0")
        wait_until(lambda: any(member == "ActionInvoked" for member, _ in self.monitor.signal_list()),
                   "dunst's ActionInvoked signal")
        time.sleep(2)  # a window that would come back does so at once
        self.assertFalse(program.viewable(), "another program's notification opened the window")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--build", required=True)
    smoke.ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
