#!/usr/bin/python3
"""The operator's eyes and hands on the program's window, inside a user's
session in the guest: reads what the window shows through the program's own
accessibility interface (Qt over AT-SPI) and clicks and types with xdotool on
the X display, like a person at the bench. Nothing in the program is changed
for it.

    window_agent.py SOCKET

Serves one JSON request a line on the UNIX socket SOCKET (session-start's
umask leaves it to the user and root) and answers each with one JSON line. Requests ("do" and its arguments):
    session                  who runs here: user, groups, logind's session
    start program=PATH       starts the program, waits for its window
    state                    what the window shows now (Label1, ComboBox1,
                             Edit1, Memo1, CheckBox1) and its boxes
    click control=NAME       a left click in the middle of a control
                             (Button1, CheckBox1, Edit2, ...)
    type text=TEXT           types into the control that has the focus
    key keys=KEYS            presses keys (xdotool names: ctrl+a, Return)
    close_box                clicks the OK button of the box on top
    stop                     ends the program; answers its exit status
    bye                      ends the agent
Needs DISPLAY (an X server the session started) and the session's D-Bus.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

CAPTION = "Lorvek USB-Einstellung 1.4 Beta"
# Box titles (the control table's warningTitle and errorTitle).
BOX_TITLES = ("Warnung", "Fehler")
# Where each control lies in the window, and what it is (the control table,
# src/ui/form/form1_table.cpp): used to tell the controls apart where the
# accessibility interface gives no object name.
# A control is the object of its kind whose extents hold the middle of its
# place in the table (a check box is drawn a pixel or two smaller).
CONTROLS = {
    "Label1": ("label", 24, 32, 42, 16),
    "ComboBox1": ("combo box", 24, 56, 145, 21),
    "CheckBox1": ("check box", 24, 160, 97, 17),
    "ComboBox3": ("combo box", 208, 184, 145, 21),
    "Edit2": ("text", 208, 296, 121, 21),
    "Edit1": ("text", 24, 344, 313, 21),
    "Button1": ("push button", 24, 376, 137, 25),
    "Memo1": ("text", 664, 88, 401, 233),
}


def log(text):
    print("window_agent: " + text, file=sys.stderr, flush=True)


def walk(node, depth=0):
    """Every accessible object below node, node first; not the items of a
    combo box's list, which are many and never needed."""
    yield node
    if depth > 30 or role(node) == "list":
        return
    try:
        count = fresh(node).get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def fresh(node):
    """The object with its cached name, states and text dropped: the program
    changes them while no event loop runs here to follow."""
    try:
        node.clear_cache()
    except Exception:
        pass
    return node


def role(node):
    try:
        return node.get_role_name()
    except Exception:
        return ""


def name(node):
    try:
        return fresh(node).get_name() or ""
    except Exception:
        return ""


def text_of(node):
    """The text a text control or label holds; its name otherwise."""
    fresh(node)
    try:
        if "Text" in node.get_interfaces():
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:
        pass
    return name(node)


def extents(node):
    box = fresh(node).get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def object_id(node):
    try:
        return node.get_accessible_id() or ""
    except Exception:
        return ""


class Window:
    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.program = None
        self.output = None
        self.app = None
        self.controls = {}

    # --- finding the program and its controls ---------------------------
    def find_app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None:
                continue
            try:
                if app.get_process_id() == self.program.pid:
                    return app
            except Exception:
                continue
        return None

    def frame(self):
        # The window (a "filler" in Qt's terms) by its caption; the controls
        # lie at their places from its top left corner.
        for i in range(fresh(self.app).get_child_count()):
            child = self.app.get_child_at_index(i)
            if child is not None and name(child) == CAPTION:
                return child
        return None

    def find_controls(self):
        frame = self.frame()
        if frame is None:
            return False
        nodes = list(walk(frame))
        # The client area's corner: where the caption "gefunden:" (Label2 at
        # 24,16) lies.
        anchor = [n for n in nodes if role(n) == "label" and name(n) == "gefunden:"]
        if not anchor:
            return False
        ax, ay, _, _ = extents(anchor[0])
        fx, fy = ax - 24, ay - 16
        found = {}
        for node in nodes:
            ident = object_id(node)
            if ident in CONTROLS:
                found[ident] = node
                continue
            kind = role(node)
            try:
                x, y, w, h = extents(node)
            except Exception:
                continue
            for control, (want_kind, cx, cy, cw, ch) in CONTROLS.items():
                mx, my = fx + cx + cw // 2, fy + cy + ch // 2
                if control not in found and kind == want_kind and \
                        x <= mx < x + w and y <= my < y + h:
                    found[control] = node
        self.controls = found
        return all(c in found for c in CONTROLS)

    def boxes(self):
        """The message boxes open now: [{"title", "text"}]."""
        out = []
        if self.app is None:
            return out
        fresh(self.app)
        for i in range(self.app.get_child_count()):
            child = self.app.get_child_at_index(i)
            if child is None:
                continue
            title = name(child)
            if title not in BOX_TITLES:
                continue
            try:
                if not fresh(child).get_state_set().contains(Atspi.StateType.SHOWING):
                    continue
            except Exception:
                continue
            lines = [text_of(n) for n in walk(child) if role(n) == "label"]
            out.append({"title": title, "text": "\n".join(t for t in lines if t)})
        return out

    def box_ok_button(self):
        for i in range(self.app.get_child_count()):
            child = self.app.get_child_at_index(i)
            if child is None or name(child) not in BOX_TITLES:
                continue
            for node in walk(child):
                if role(node) == "push button":
                    return node
        return None

    # --- requests --------------------------------------------------------
    def start(self, program, timeout=120):
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        self.output = open(self.log_dir + "/program-%s-%d.log" % (os.environ.get("USER", ""),
                                                                  time.time_ns()), "w+")
        self.program = subprocess.Popen([program], stdout=self.output, stderr=subprocess.STDOUT,
                                        env=env, start_new_session=True)
        self.app = None
        self.controls = {}
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.program.poll() is not None:
                return {"ok": False, "error": "the program ended with %d" % self.program.returncode,
                        "output": self.program_output()}
            if self.app is None:
                self.app = self.find_app()
            if self.app is not None and self.find_controls():
                return {"ok": True, "pid": self.program.pid}
            time.sleep(0.5)
        seen = []
        if self.app is not None:
            seen = [(role(c), name(c), extents(c)) for c in walk(self.app)][:40]
        return {"ok": False, "error": "no window with every control within %d s" % timeout,
                "found": sorted(self.controls), "seen": seen, "output": self.program_output()}

    def program_output(self):
        if self.output is None:
            return ""
        self.output.flush()
        self.output.seek(0)
        return self.output.read()[-4000:]

    def state(self):
        if self.program is None or self.app is None:
            return {"ok": False, "error": "the program is not running"}
        running = self.program.poll() is None
        out = {"ok": True, "running": running}
        if not running:
            out["exit"] = self.program.returncode
            out["output"] = self.program_output()
            return out
        for control in ("Label1", "ComboBox1", "Edit1", "Edit2", "Memo1"):
            node = self.controls.get(control)
            out[control] = text_of(node) if node is not None else None
        try:
            states = fresh(self.controls["CheckBox1"]).get_state_set()
            out["CheckBox1"] = states.contains(Atspi.StateType.CHECKED)
        except Exception:
            out["CheckBox1"] = None
        out["boxes"] = self.boxes()
        return out

    def click_at(self, node):
        x, y, w, h = extents(node)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
                        "click", "1"], check=True)

    def click(self, control):
        node = self.controls.get(control)
        if node is None:
            return {"ok": False, "error": "no control %s" % control}
        self.click_at(node)
        return {"ok": True}

    def close_box(self):
        button = self.box_ok_button()
        if button is None:
            return {"ok": False, "error": "no box open"}
        self.click_at(button)
        return {"ok": True}

    def stop(self):
        if self.program is None:
            return {"ok": True, "exit": None}
        if self.program.poll() is None:
            os.killpg(self.program.pid, signal.SIGTERM)
            try:
                self.program.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.program.pid, signal.SIGKILL)
                self.program.wait()
        status = self.program.returncode
        self.program = None
        self.app = None
        return {"ok": True, "exit": status}


def session():
    ident = os.environ.get("XDG_SESSION_ID", "")
    info = {"ok": True, "user": os.environ.get("USER", ""), "uid": os.getuid(),
            "groups": subprocess.run(["id", "-Gn"], capture_output=True, text=True).stdout.strip(),
            "session": ident}
    if ident:
        shown = subprocess.run(["loginctl", "show-session", ident, "-p", "Seat", "-p", "Active",
                                "-p", "Type", "-p", "Class", "-p", "Remote", "-p", "RemoteHost", "-p", "TTY",
                                "-p", "State"],
                               capture_output=True, text=True).stdout
        for line in shown.splitlines():
            key, _, value = line.partition("=")
            info[key] = value
    return info


def serve(path):
    Atspi.init()
    window = Window(os.path.dirname(path))
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(path):
        os.unlink(path)
    server.bind(path)
    server.listen(1)
    log("ready on %s" % path)
    while True:
        connection, _ = server.accept()
        with connection, connection.makefile("rw") as stream:
            for line in stream:
                request = json.loads(line)
                what = request.pop("do")
                try:
                    if what == "session":
                        answer = session()
                    elif what == "start":
                        answer = window.start(**request)
                    elif what == "state":
                        answer = window.state()
                    elif what == "click":
                        answer = window.click(**request)
                    elif what == "type":
                        subprocess.run(["xdotool", "type", "--delay", "50", request["text"]],
                                       check=True)
                        answer = {"ok": True}
                    elif what == "key":
                        subprocess.run(["xdotool", "key"] + request["keys"].split(), check=True)
                        answer = {"ok": True}
                    elif what == "close_box":
                        answer = window.close_box()
                    elif what == "stop":
                        answer = window.stop()
                    elif what == "bye":
                        window.stop()
                        stream.write(json.dumps({"ok": True}) + "\n")
                        stream.flush()
                        return
                    else:
                        answer = {"ok": False, "error": "unknown request %s" % what}
                except Exception as error:  # reported to the conductor, who fails the run
                    answer = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
                stream.write(json.dumps(answer) + "\n")
                stream.flush()


if __name__ == "__main__":
    serve(sys.argv[1])
