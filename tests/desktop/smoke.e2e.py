#!/usr/bin/python3
"""Desktop smoke test: the real tessary-drive under Xvfb, with a window manager (openbox), a
private D-Bus session and a small StatusNotifierWatcher so that the tray icon registers and its
menu can be read and clicked over D-Bus (com.canonical.dbusmenu), as a desktop's tray would.

Usage: smoke.e2e.py --program build/host/tessary-drive --artifacts build/artifacts/desktop
"""
import argparse
import base64
import fcntl
import json
import hashlib
import os
import ssl
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from Xlib import X, Xatom, display as xdisplay, protocol  # noqa: E402

ARGS = None
WAIT = 60.0  # seconds: a bound, never a pace; a slow CI machine still passes well within it


def process_tree(pid):
    """The process and every process below it."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    todo.extend(int(child) for child in f.read().split())
        except FileNotFoundError:
            pass
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return "?"


def web_processes(pid):
    """The web processes below the program (a page's content runs in one)."""
    return [p for p in process_tree(pid) if process_name(p).startswith("WebKitWebProces")]


def page_processes(pid):
    """Every process of the web engine below the program: the page's and the network one."""
    return [p for p in process_tree(pid) if process_name(p).startswith("WebKit")]


def wait_until(predicate, what, timeout=WAIT):
    """Re-checks predicate until it returns a truthy value; fails with `what` after timeout."""
    limit = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > limit:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

# The desktop portal's inhibitor, as a desktop session offers it.
PORTAL_XML = """
<node>
  <interface name="org.freedesktop.portal.Inhibit">
    <method name="Inhibit">
      <arg name="window" type="s" direction="in"/>
      <arg name="flags" type="u" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="handle" type="o" direction="out"/>
    </method>
  </interface>
</node>
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Tray:
    """The desktop's side: a StatusNotifierWatcher (what a panel runs) that records the items
    registering with it, and the desktop portal's inhibitor, which records the requests; on a
    GLib main loop of its own thread."""

    def __init__(self, address):
        self.items = {}  # sender's unique name -> item object path
        self.inhibitions = []  # (sender, window, flags, options)
        self.lock = threading.Condition()
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.connection = None
        ready = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(address, ready), daemon=True)
        self.thread.start()
        if not ready.wait(WAIT):
            raise AssertionError("the tray watcher did not start")

    def _run(self, address, ready):
        self.context.push_thread_default()
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.connection.register_object(
            "/StatusNotifierWatcher", node.interfaces[0], self._method, self._property, None
        )
        portal = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML)
        self.connection.register_object("/org/freedesktop/portal/desktop", portal.interfaces[0],
                                        self._portal_method, None, None)
        for name in ("org.kde.StatusNotifierWatcher", "org.freedesktop.portal.Desktop"):
            reply = self.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None,
            )
            assert reply.unpack()[0] == 1, f"could not own the name {name}"
        ready.set()
        self.loop.run()

    def _method(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            item_path = service if service.startswith("/") else "/StatusNotifierItem"
            with self.lock:
                self.items[sender] = item_path
                self.lock.notify_all()
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (sender + item_path,)))
        invocation.return_value(None)

    def _portal_method(self, connection, sender, path, interface, method, parameters, invocation):
        window, flags, options = parameters.unpack()
        with self.lock:
            self.inhibitions.append((sender, window, flags, options))
            self.lock.notify_all()
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/portal/desktop/request/1_1/t",)))

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self.lock:
                return GLib.Variant("as", [s + p for s, p in self.items.items()])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def item_of(self, sender):
        with self.lock:
            self.lock.wait_for(lambda: sender in self.items, WAIT)
            if sender not in self.items:
                raise AssertionError("the program's tray icon never registered with the tray")
            return self.items[sender]

    def stop(self):
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self.loop.quit() or False)
        self.thread.join(5)


class Session:
    """Xvfb, a private session bus, a window manager and the tray watcher."""

    def __init__(self, artifacts):
        self.tmp = tempfile.mkdtemp(prefix="tessary-desktop-")
        self.processes = []
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        self.processes.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display_name = f":{number}"

        config = os.path.join(self.tmp, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(dir=self.tmp))
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        self.processes.append(bus)
        self.bus_address = bus.stdout.readline().strip()
        if not self.bus_address:
            raise AssertionError("the session bus did not start")

        self.x = xdisplay.Display(self.display_name)
        self.root = self.x.screen().root
        wm_home = os.path.join(self.tmp, "wm-home")
        os.makedirs(wm_home)
        self.processes.append(subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.env(HOME=wm_home),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: self.root.get_full_property(self.atom("_NET_SUPPORTING_WM_CHECK"), X.AnyPropertyType),
                   "the window manager")
        self.tray = Tray(self.bus_address)
        self.tray_shown = True  # the watcher owns its name: the desktop shows tray icons
        self.artifacts = artifacts

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("LC_", "LANG", "XDG_", "DBUS_", "WAYLAND_"))}
        env.update(DISPLAY=self.display_name, DBUS_SESSION_BUS_ADDRESS=self.bus_address, NO_AT_BRIDGE="1")
        env.update(extra)
        return env

    def atom(self, name):
        return self.x.intern_atom(name)

    def bus_call(self, name, path, interface, method, args, reply_type):
        return self.tray.connection.call_sync(name, path, interface, method, args,
                                              GLib.VariantType(reply_type) if reply_type else None,
                                              Gio.DBusCallFlags.NONE, 10_000, None)

    def close(self):
        self.tray.stop()
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Program:
    """One run of tessary-drive with a throwaway home, its output collected line by line."""

    def __init__(self, session, language=None, prepare=None, args=()):
        self.session = session
        self.home = tempfile.mkdtemp(prefix="home-", dir=session.tmp)
        extra = {"HOME": self.home}
        for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_STATE_HOME", ".local/state"),
                          ("XDG_DATA_HOME", ".local/share"), ("XDG_CACHE_HOME", ".cache"),
                          ("XDG_RUNTIME_DIR", ".run")):
            extra[name] = os.path.join(self.home, sub)
            os.makedirs(extra[name], mode=0o700)
        # What a user of an earlier run left behind (their settings, a stored sign-in).
        if prepare:
            prepare(session.env(**extra), extra)
        os.makedirs(os.path.join(self.home, "Documents"), exist_ok=True)
        # The user's browser, as far as the program can tell: the default handler of https
        # links, which here writes down the link it was given.
        self.opened_links = os.path.join(self.home, "opened-links")
        applications = os.path.join(extra["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "link-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Link recorder\n"
                    f"Exec=/bin/sh -c 'echo \"$1\" >> {self.opened_links}' sh %u\n"
                    "MimeType=x-scheme-handler/https;\n")
        with open(os.path.join(extra["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=link-recorder.desktop\n")
        if language == "fr":
            extra.update(LANGUAGE="fr", LANG="fr_FR.UTF-8")
        else:
            extra.update(LANGUAGE="en", LANG="C.UTF-8")
        self.lines = []
        self.lock = threading.Condition()
        self.config_home = extra["XDG_CONFIG_HOME"]
        self.process = subprocess.Popen([ARGS.program, *args], env=session.env(**extra), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        threading.Thread(target=self._read, daemon=True).start()
        if "--hidden" in args:
            # Hidden where a tray shows the icon, minimised where none does.
            self.wait_for_line("Started hidden" if session.tray_shown else "Started minimised")
            self.window = None
            return
        self.wait_for_line("The main window is shown.")
        self.window = wait_until(self._find_window, "the program's window among the managed windows")

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))
                self.lock.notify_all()
        with self.lock:
            self.lock.notify_all()

    def output(self):
        with self.lock:
            return "\n".join(self.lines)

    def wait_for_line(self, text):
        with self.lock:
            found = self.lock.wait_for(
                lambda: any(text in line for line in self.lines) or self.process.poll() is not None, WAIT)
            if not any(text in line for line in self.lines):
                raise AssertionError(f"the program did not write {text!r}"
                                     f" (exit status {self.process.poll()}); output:\n" + "\n".join(self.lines))
            return found

    def _find_window(self):
        s = self.session
        clients = s.root.get_full_property(s.atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        for wid in clients.value if clients else []:
            window = s.x.create_resource_object("window", wid)
            pid = window.get_full_property(s.atom("_NET_WM_PID"), Xatom.CARDINAL)
            if pid and pid.value[0] == self.process.pid:
                return window
        return None

    # What the window looks like from outside.
    def title(self):
        prop = self.window.get_full_property(self.session.atom("_NET_WM_NAME"), self.session.atom("UTF8_STRING"))
        return prop.value.decode() if prop else None

    def size(self):
        geometry = self.window.get_geometry()
        return geometry.width, geometry.height

    def position(self):
        coords = self.window.translate_coords(self.session.root, 0, 0)
        return -coords.x, -coords.y

    def viewable(self):
        return self.window.get_attributes().map_state == X.IsViewable

    def request_size(self, width, height):
        # What a user's drag or a program's request does: a ConfigureRequest, which the window
        # manager grants within the window's size hints.
        self.window.configure(width=width, height=height)
        self.session.x.sync()

    def request_close(self):
        # What the window manager sends when the user clicks the close button.
        s = self.session
        event = protocol.event.ClientMessage(
            window=self.window, client_type=s.atom("WM_PROTOCOLS"),
            data=(32, [s.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event, event_mask=0)
        s.x.sync()

    # The tray, as the desktop's panel sees it.
    def menu(self):
        sender = self.bus_name()
        item = self.session.tray.item_of(sender)
        menu_path = self.session.bus_call(sender, item, "org.freedesktop.DBus.Properties", "Get",
                                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                                          "(v)").unpack()[0]
        return sender, menu_path

    def bus_name(self):
        # The program's unique name on the bus: the one that registered a tray item.
        def registered():
            with self.session.tray.lock:
                senders = list(self.session.tray.items)
            for sender in senders:
                try:
                    pid = self.session.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                GLib.Variant("(s)", (sender,)), "(u)").unpack()[0]
                except GLib.Error:
                    continue  # the item of an earlier run, gone with its program
                if pid == self.process.pid:
                    return sender
            return None
        return wait_until(registered, "the program's tray item")

    def menu_items(self):
        """[(id, label, type)] of the tray menu, top to bottom."""
        sender, path = self.menu()
        _, layout = self.session.bus_call(sender, path, "com.canonical.dbusmenu", "GetLayout",
                                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        return [(child[0], child[1].get("label", ""), child[1].get("type", "standard")) for child in layout[2]]

    def wait_for_labels(self, labels):
        def current():
            items = self.menu_items()
            return items if [label for _, label, kind in items if kind != "separator"] == labels else None
        try:
            return wait_until(current, f"the tray labels {labels}")
        except AssertionError:
            raise AssertionError(f"tray labels are {self.menu_items()}, expected {labels}; output:\n{self.output()}")

    def status_line(self):
        """The tray's first item: what synchronisation is doing, in words."""
        items = self.menu_items()
        return items[0][1] if items else None

    def click(self, label, ends_program=False):
        sender, path = self.menu()
        ids = [item_id for item_id, item_label, _ in self.menu_items() if item_label == label]
        assert ids, f"no tray item {label!r}"
        try:
            self.session.bus_call(sender, path, "com.canonical.dbusmenu", "Event",
                                  GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)), None)
        except GLib.Error as error:
            # An item that ends the program at once leaves the call unanswered.
            if not (ends_program and "NoReply" in str(error)):
                raise

    def exit_status(self):
        try:
            return self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class DesktopSmoke(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session(ARGS.artifacts)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def start(self, language=None, prepare=None, args=()):
        program = Program(self.session, language, prepare, args)
        self.addCleanup(program.stop)
        return program

    def test_window_opens_at_its_size_and_stays_within_its_limits(self):
        program = self.start()
        self.assertEqual(program.title(), "Tessary Drive")
        self.assertEqual(program.size(), (900, 750))
        self.assertTrue(program.viewable())

        program.wait_for_line("The page is loaded.")
        # The page writes this once the login form is on screen: no one is signed in here.
        program.wait_for_line("Login : screen painted")
        os.makedirs(self.session.artifacts, exist_ok=True)
        shot = os.path.join(self.session.artifacts, "window.png")
        time.sleep(3)  # the picture is for people; the line above is the check
        # From the root window, cut to the program's: a grab of the window itself comes out empty
        # where the web view draws through its own surface.
        (x, y), (width, height) = program.position(), program.size()
        subprocess.run(["import", "-display", self.session.display_name, "-window", "root",
                        "-crop", f"{width}x{height}+{x}+{y}", "+repage", shot], check=False)

        for requested, expected in [((2000, 1500), (1280, 800)), ((300, 200), (650, 600)),
                                    ((1280, 800), (1280, 800)), ((1000, 700), (1000, 700))]:
            program.request_size(*requested)
            try:
                wait_until(lambda: program.size() == expected, f"size {expected} after asking for {requested}", 10)
            except AssertionError:
                self.fail(f"asked for {requested}: the window is {program.size()}, expected {expected}")

    def test_closing_hides_the_window_and_the_tray_brings_the_same_window_back(self):
        program = self.start()
        program.request_size(1000, 700)
        wait_until(lambda: program.size() == (1000, 700), "the new size")
        position = program.position()
        window_id = program.window.id

        for _ in range(2):  # closing twice: hidden each time, never destroyed
            program.request_close()
            wait_until(lambda: not program.viewable(), "the window to be hidden")
            self.assertIsNone(program.process.poll(), "closing the window ended the process")
            program.click("Open Tessary Drive")
            wait_until(program.viewable, "the window to come back")
            self.assertEqual(program._find_window().id, window_id, "a new window was made")
            self.assertEqual(program.size(), (1000, 700))
            self.assertEqual(program.position(), position)

        # "open" on a visible window only brings it to the front.
        program.click("Open Tessary Drive")
        wait_until(program.viewable, "the window to stay shown")

    def test_a_closed_window_lets_its_page_go_and_opening_makes_it_again(self):
        program = self.start()
        program.wait_for_line("Login : screen painted")
        self.assertTrue(web_processes(program.process.pid), "no web process behind the page")

        program.request_close()
        wait_until(lambda: not program.viewable(), "the window to be hidden")
        program.wait_for_line("The page is let go while the window is closed.")
        wait_until(lambda: not page_processes(program.process.pid), "the page's web and network processes to end")
        self.assertIsNone(program.process.poll(), "letting the page go ended the process")
        # The pages of the code the window used are given back: all of it must work again.
        program.wait_for_line("The memory the closed window used is given back.")

        program.click("Open Tessary Drive")
        wait_until(program.viewable, "the window to come back")
        program.wait_for_line("The page is made again.")
        wait_until(lambda: program.output().count("Login : screen painted") == 2, "the login screen drawn again")
        # The page made again hands its tray labels over as the first one did.
        program.wait_for_labels(["Offline", "Pause syncing", "Open Tessary Drive", "Go to localhost", "Quit"])

    def test_the_text_caret_stays_still_on_an_idle_window(self):
        # A blinking caret would repaint the page twice a second for as long as the window is open.
        program = self.start()
        program.wait_for_line("Login : screen painted")
        time.sleep(2)  # late paints of the first screen (fonts) are over
        (x, y), (width, height) = program.position(), program.size()
        grabs = []
        for _ in range(5):  # over more than one blink period
            grab = subprocess.run(["import", "-display", self.session.display_name, "-window", "root", "-crop",
                                   f"{width}x{height}+{x}+{y}", "+repage", "rgb:-"],
                                  capture_output=True, check=True, timeout=WAIT).stdout
            grabs.append(hashlib.sha256(grab).hexdigest())
            time.sleep(0.3)
        self.assertEqual(len(set(grabs)), 1, "the window changed while nothing happened")

    def test_tray_menu_and_its_quit_item(self):
        program = self.start()
        # No broker here: the status says so, above the pause item; the program's own items
        # follow in their order.
        items = program.wait_for_labels(["Offline", "Pause syncing", "Open Tessary Drive", "Go to localhost", "Quit"])
        self.assertEqual([kind for _, _, kind in items],
                         ["standard", "standard", "separator", "standard", "standard", "separator", "standard"])
        sender, path = program.menu()
        _, layout = self.session.bus_call(sender, path, "com.canonical.dbusmenu", "GetLayout",
                                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        self.assertFalse(layout[2][0][1].get("enabled", True), "the status line can be clicked")

        # The panel finds the icon by name in the folder the item names.
        sender, _ = program.menu()
        item = self.session.tray.item_of(sender)
        prop = lambda name: self.session.bus_call(
            sender, item, "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)").unpack()[0]
        self.assertEqual(prop("IconName"), "tessary-drive-offline")
        icon = os.path.join(prop("IconThemePath"), prop("IconName") + ".svg")
        self.assertTrue(os.path.isfile(icon), icon)
        self.assertEqual(prop("Title"), "Offline")
        self.assertEqual(prop("Id"), "com.tessary.drive")

        program.click("Go to localhost")
        def opened():
            if not os.path.exists(program.opened_links):
                return None
            with open(program.opened_links) as f:
                return f.read()
        links = wait_until(opened, "the web site to be opened")
        self.assertEqual(links, "https://localhost\n")

        program.request_close()
        wait_until(lambda: not program.viewable(), "the window to be hidden")
        program.click("Quit", ends_program=True)
        self.assertEqual(program.exit_status(), 0)

    def test_tray_speaks_the_systems_language_and_ctrl_q_quits(self):
        # The page picks French from the web view's languages and hands its tray labels over.
        program = self.start(language="fr")
        program.wait_for_labels(["Hors ligne", "Suspendre la synchronisation", "Ouvrir Tessary Drive",
                                 "Aller sur localhost", "Quitter"])
        env = self.session.env()
        subprocess.run(["xdotool", "windowactivate", "--sync", str(program.window.id)], env=env, check=True,
                       timeout=WAIT)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], env=env, check=True, timeout=WAIT)
        self.assertEqual(program.exit_status(), 0)

    def test_started_hidden_only_the_tray_shows_until_it_opens_the_window(self):
        program = self.start(args=("--hidden",))
        program.wait_for_labels(["Offline", "Pause syncing", "Open Tessary Drive", "Go to localhost", "Quit"])
        # The page loads all the same (the engine lives behind it).
        program.wait_for_line("The page is loaded.")
        self.assertIsNone(program._find_window(), "a window was shown")
        program.click("Open Tessary Drive")
        program.window = wait_until(program._find_window, "the window after the tray's open item")
        wait_until(program.viewable, "the window to be shown")
        self.assertEqual(program.size(), (900, 750))

    def test_without_a_display_start_up_fails_with_a_message(self):
        env = self.session.env(HOME=tempfile.mkdtemp(prefix="home-", dir=self.session.tmp))
        del env["DISPLAY"]
        result = subprocess.run([ARGS.program], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=WAIT)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("error while running the application: cannot open the display", result.stderr)

    def test_keep_awake_asks_the_session_not_to_idle_or_suspend(self):
        program = self.start()
        program.wait_for_line("The session will not idle or suspend while the program runs.")
        sender = program.bus_name()
        with self.session.tray.lock:
            requests = [r[1:] for r in self.session.tray.inhibitions if r[0] == sender]
        # Flags: 4 suspend, 8 idle; no window handle.
        self.assertEqual(requests, [("", 12, {"reason": "prevent app nap"})])

    def test_the_system_ending_the_program_while_hidden_is_a_normal_exit(self):
        program = self.start()
        program.request_close()
        wait_until(lambda: not program.viewable(), "the window to be hidden")
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.exit_status(), 0)

    def test_tray_status_follows_the_first_pass_and_pauses_from_the_tray(self):
        stack = LocalStack(ARGS.build)
        self.addCleanup(stack.stop)
        # Each download waits a little, so the pass lasts long enough to be seen.
        stack.admin("POST", "/faults", {"method": "GET", "path_prefix": "/files", "count": -1, "delay_ms": 150})
        record = stack.sign_in("demo", "demo")

        def signed_in_with_a_box(env, dirs):
            # A user of an earlier run: signed in (the record in the session's keyring) with one
            # box switched on, whose folder is gone, so the start-up pass brings it down again.
            store_auth_record(env, dirs, record)
            app = os.path.join(dirs["XDG_CONFIG_HOME"], "com.tessary.drive")
            os.makedirs(app)
            with open(os.path.join(app, ".sync"), "w") as f:
                json.dump({"boxes": {"labs_projects": {
                    "tree": [], "name": "Projects", "status": 2, "mode": 0, "dirty": False,
                    "updatedAt": 0, "processCounter": 0}}}, f)

        program = self.start(prepare=signed_in_with_a_box)
        seen = []

        def watch(until):
            def check():
                line = program.status_line()
                if line and (not seen or seen[-1] != line):
                    seen.append(line)
                return True if until(line) else None
            try:
                return wait_until(check, f"the tray status (seen so far: {seen})", WAIT * 2)
            except AssertionError:
                raise AssertionError(f"tray status lines seen: {seen}; output:\n{program.output()}")

        watch(lambda line: line == "Syncing 1 box\u2026")
        watch(lambda line: line == "Up to date")
        self.assertLess(seen.index("Syncing 1 box\u2026"), len(seen) - 1, seen)
        sender, _ = program.menu()
        item = self.session.tray.item_of(sender)
        icon = self.session.bus_call(sender, item, "org.freedesktop.DBus.Properties", "Get",
                                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "IconName")),
                                     "(v)").unpack()[0]
        self.assertEqual(icon, "tessary-drive-up-to-date")

        # Signed in for the first time on this machine: the program now starts with the session.
        with open(os.path.join(program.config_home, "autostart", "tessary-drive.desktop")) as f:
            entry = f.read()
        self.assertIn(f"\nExec={os.path.realpath(ARGS.program)} --hidden\n", entry)
        self.assertIn("\nX-GNOME-Autostart-enabled=true\n", entry)

        # The tray's pause item pauses, and says how to resume.
        program.click("Pause syncing")
        program.wait_for_labels(["Paused", "Resume syncing", "Open Tessary Drive", "Go to localhost", "Quit"])
        program.click("Resume syncing")
        program.wait_for_labels(["Up to date", "Pause syncing", "Open Tessary Drive", "Go to localhost", "Quit"])


class LocalStack:
    """The local platform stack (stack/start), taken in turns with every other suite of the
    machine through the same lock file."""

    def __init__(self, build):
        self.lock = open(os.path.join(os.environ.get("TMPDIR", "/tmp"), "tessary-local-stack.lock"), "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.state = tempfile.mkdtemp(prefix="tessary-desktop-stack-")
        self.build = build
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        self.root = root
        subprocess.run([os.path.join(root, "stack/start"), "--state", self.state, "--build", build,
                        "--seed", os.path.join(root, "platform-sim/seeds/demo.json")],
                       check=True, stdout=subprocess.DEVNULL, timeout=WAIT * 2)
        self.env = {}
        with open(os.path.join(self.state, "stack.env")) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                if name.startswith("TESSARY_STACK_"):
                    self.env[name] = value.strip("'")

    def admin(self, method, target, body=None):
        request = urllib.request.Request(self.env["TESSARY_STACK_ADMIN_BASE_URL"] + target, method=method,
                                         data=None if body is None else json.dumps(body).encode(),
                                         headers={"X-Admin-Token": self.env["TESSARY_STACK_ADMIN_TOKEN"],
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=WAIT) as answer:
            return json.load(answer)["result"]

    def sign_in(self, login, password):
        """The stored form of a sign-in record, as the program writes it after a sign-in."""
        context = ssl.create_default_context(cafile=os.path.join(self.build, "certs", "tessary_drive.crt.pem"))
        client = base64.b64encode(b"tessarydrive:::devTessaryDriveClientToken000001").decode()
        request = urllib.request.Request("https://localhost:8443/api/person/login", method="POST",
                                         data=json.dumps({"signin-login": login, "signin-password": password}).encode(),
                                         headers={"X-Application": client, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=context, timeout=WAIT) as answer:
            result = json.load(answer)["result"]
        return json.dumps({"login": login, "accessToken": result["auth_token"],
                           "expirationTimestamp": result["expirationTimestamp"], "isAuthenticated": True,
                           "refreshToken": None})

    def stop(self):
        subprocess.run([os.path.join(self.root, "stack/stop"), "--state", self.state], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
        shutil.rmtree(self.state, ignore_errors=True)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()


STORE_RECORD = """
import sys, gi
gi.require_version("Secret", "1")
from gi.repository import Secret
schema = Secret.Schema.new("com.tessary.drive.Auth", Secret.SchemaFlags.DONT_MATCH_NAME,
                           {"service": Secret.SchemaAttributeType.STRING, "account": Secret.SchemaAttributeType.STRING})
assert Secret.password_store_sync(schema, {"service": "Tessary Auth", "account": "user"}, Secret.COLLECTION_DEFAULT,
                                  "Tessary Auth", sys.stdin.read(), None)
"""


def store_auth_record(env, dirs, record):
    """A Secret Service on the program's bus (gnome-keyring, unlocked with a throwaway password)
    holding the sign-in record; it ends with the bus."""
    keyring_env = dict(env, XDG_DATA_HOME=dirs["XDG_DATA_HOME"], XDG_RUNTIME_DIR=dirs["XDG_RUNTIME_DIR"])
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="tessary-test",
                   env=keyring_env, text=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=WAIT)
    subprocess.run(["gnome-keyring-daemon", "--start", "--components=secrets"], env=keyring_env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
    subprocess.run([sys.executable, "-c", STORE_RECORD], input=record, env=keyring_env, text=True, check=True,
                   timeout=WAIT)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--build", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
