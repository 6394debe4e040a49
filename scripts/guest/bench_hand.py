#!/usr/bin/python3
"""The bench inside the guest, run by root as a systemd service: the hand
that plugs and pulls the cable (attaches an emulated adapter through USB/IP
to the kernel's vhci-hcd, or detaches it), the eyes on what the PC itself
shows (sysfs, udev's /dev/serial/by-id, /dev/ttyUSB*, the device node's
ACL, the kernel's log) and the conductor of the operator's runs: it asks
the window agent in the operator's session (window_agent.py) to read and
press what a person reads and presses.

Reads /bench/config.json (written by scripts/lib/real-kernel.sh), writes
every result below /bench/out, and prints its progress on the serial console
with the prefix "bench:". Powers the guest off at the end, whatever happened.
"""
import glob
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import termios
import time
import traceback

BENCH = "/bench"
OUT = BENCH + "/out"
RUNS = "/run/usbe-bench"
GUEST = "/usr/local/lib/usbe-guest"
VHCI = "/sys/devices/platform/vhci_hcd.0"
CONSOLE = "/dev/ttyS0"
RULE = "/usr/lib/udev/rules.d/70-usb-einstellung-ftdi.rules"
START = time.monotonic()
console = None
journal = sys.stdout


def say(text):
    global console
    line = "bench: %s\n" % text
    journal.write(line)
    journal.flush()
    for attempt in (1, 2):
        try:
            if console is None:
                console = open(CONSOLE, "w")
            console.write(line)
            console.flush()
            return
        except OSError:
            console = None  # hung up: open it again


class Failed(Exception):
    pass


def fail(text):
    raise Failed(text)


def run(*command, check=True, **kw):
    done = subprocess.run(list(command), capture_output=True, text=True, **kw)
    if check and done.returncode != 0:
        fail("%s failed (%d): %s" % (" ".join(command), done.returncode,
                                     (done.stdout + done.stderr).strip()[-600:]))
    return done


def within(seconds, probe, step=0.25):
    """probe()'s first true value within the time, else None."""
    end = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


def read(path, default=None):
    try:
        with open(path, errors="replace") as f:
            return f.read().strip()
    except OSError:
        return default


# --- the EEPROM image's own strings ----------------------------------------
def image_strings(path):
    """(vendor, product, description, serial, serial enabled) from an image:
    the strings as descriptors at the pointers in bytes 0x0E..0x13."""
    data = open(path, "rb").read()
    mask = 0x7F if len(data) == 128 else 0xFF

    def string(at):
        offset, length = data[at] & mask, data[at + 1]
        raw = data[offset + 2:offset + length]
        return raw[0::2].decode("latin-1")

    vendor = data[2] | data[3] << 8
    product = data[4] | data[5] << 8
    return vendor, product, string(0x10), string(0x12), bool(data[0x0A] & 0x08)


# --- the kernel's side --------------------------------------------------------
def device_dir():
    """The sysfs folder of the adapter attached through vhci-hcd, if any."""
    found = [d for d in glob.glob(VHCI + "/usb*/*-*") if ":" not in os.path.basename(d)
             and os.path.exists(d + "/idVendor")]
    return found[0] if found else None


def device_view():
    """What the PC shows of that adapter: sysfs, its tty, /dev/serial/by-id."""
    d = device_dir()
    if d is None:
            return None
    view = {"dir": os.path.basename(d), "devnum": read(d + "/devnum"),
            "busnum": read(d + "/busnum"), "product": read(d + "/product"),
            "serial": read(d + "/serial"),
            "id": "%s:%s" % (read(d + "/idVendor"), read(d + "/idProduct"))}
    ttys = [os.path.basename(t) for t in glob.glob(d + "/*:1.0/ttyUSB*")]
    view["tty"] = ttys[0] if ttys else None
    view["by_id"] = sorted(os.path.basename(p) for p in glob.glob("/dev/serial/by-id/*"))
    return view


class Kernel:
    """The device node's ACL and the kernel's log lines, run by run."""

    def __init__(self):
        self.kmsg_at = self.kmsg_count()

    @staticmethod
    def view():
        return device_view()

    def node(self, view):
        return "/dev/bus/usb/%03d/%03d" % (int(view["busnum"]), int(view["devnum"]))

    def acl(self, view):
        shown = run("getfacl", "-p", "-c", self.node(view), check=False).stdout
        return ",".join(l for l in shown.split() if l.startswith("user:") and l != "user::rw-") or "none"

    @staticmethod
    def kmsg_count():
        return len(run("dmesg").stdout.splitlines())

    def news(self):
        """The kernel's USB lines since the last call."""
        lines = run("dmesg").stdout.splitlines()
        new, self.kmsg_at = lines[self.kmsg_at:], len(lines)
        keep = re.compile(r"reset full-speed|firmware changed|USB disconnect|new full-speed|"
                          r"Product:|now attached to")
        return [re.sub(r"^\[\s*[0-9.]+\]\s*", "", l) for l in new if keep.search(l)]


def settle():
    run("udevadm", "settle", "--timeout=20", check=False)


def serial_answers(tty):
    """Writes a few bytes to the serial port and reads them back (the
    emulated adapter loops its data lines): what a production test after the
    reprogramming would do first."""
    fd = os.open("/dev/" + tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        termios.tcflush(fd, termios.TCIOFLUSH)
        sent = b"usbe-serial-check"
        os.write(fd, sent)
        got = b""
        end = time.monotonic() + 5
        while len(got) < len(sent) and time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                got += os.read(fd, 64)
        return got == sent, got
    finally:
        os.close(fd)


# --- the cable --------------------------------------------------------------
class Adapter:
    """One emulated adapter served over USB/IP, its EEPROM in a file."""

    def __init__(self, config, image, name, fault=None):
        self.config = config
        self.work = "%s/runs/%s" % (RUNS, name)
        os.makedirs(self.work, exist_ok=True)
        self.eeprom = self.work + "/eeprom.bin"
        self.log = self.work + "/server.log"
        self.original = "%s/images/%s" % (BENCH, image)
        shutil.copy(self.original, self.eeprom)
        side = self.original[:-4] + ".words40-4f.bin"
        if os.path.exists(side):
            shutil.copy(side, self.eeprom[:-4] + ".words40-4f.bin")
        self.fault = fault
        self.attach_process = None

    def plug(self, fault=None):
        """Attaches the adapter and waits until udev has handled it."""
        command = [self.config["attach"], "--"] + self.config["server"] + \
            ["--eeprom", self.eeprom, "--log", self.log] + (fault or [])
        self.attach_output = open(self.work + "/attach.log", "a")
        self.attach_process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                               stderr=self.attach_output, text=True,
                                               start_new_session=True)
        line = self.attach_process.stdout.readline().strip()
        if not line.startswith("vhci-attach: attached on port"):
            fail("attaching did not work: %r; %s" % (line, read(self.work + "/attach.log", "")))
        self.port = line.split()[-1]
        if not within(20, lambda: (device_view() or {}).get("devnum")):
            fail("the kernel did not enumerate the adapter within 20 s")
        settle()
        return device_view()

    def gone(self):
        return self.attach_process is None or self.attach_process.poll() is not None

    def pull(self):
        """Detaches the adapter, as pulling the cable does."""
        if self.attach_process is None:
            return
        if self.attach_process.poll() is None:
            try:
                with open(VHCI + "/detach", "w") as f:
                    f.write(self.port)
            except OSError:
                pass
            if not within(10, self.gone):
                os.killpg(self.attach_process.pid, signal.SIGTERM)
        self.attach_process.wait()
        self.attach_process = None
        within(10, lambda: device_dir() is None)
        settle()

    def keep(self, into):
        os.makedirs(into, exist_ok=True)
        shutil.copy(self.eeprom, into + "/after.bin")
        if os.path.exists(self.log):
            shutil.copy(self.log, into + "/server.log")


# --- the window agents in the users' sessions --------------------------------
class Agent:
    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.stream = self.sock.makefile("rw")

    def ask(self, what, **args):
        args["do"] = what
        self.stream.write(json.dumps(args) + "\n")
        self.stream.flush()
        line = self.stream.readline()
        if not line:
            fail("the window agent at %s ended" % self.path)
        answer = json.loads(line)
        if not answer.get("ok"):
            fail("window agent, %s: %s %s %s" % (what, answer.get("error"), answer.get("seen", ""),
                                                 answer.get("output", "")))
        return answer

    def state(self):
        state = self.ask("state")
        if not state["running"]:
            fail("the program ended (exit status %s): %s" % (state.get("exit"), state.get("output")))
        return state

    def wait_for(self, what, seconds, probe):
        """Waits until probe(state) holds; fails naming what the window showed."""
        last = {}

        def check():
            last["state"] = self.state()
            return probe(last["state"])

        if within(seconds, check, step=0.3):
            return last["state"]
        s = last["state"]
        fail("%s: not within %d s; Label1 \"%s\", ComboBox1 \"%s\", boxes %s" %
             (what, seconds, s.get("Label1"), s.get("ComboBox1"), s.get("boxes")))

    def label_is(self, text, seconds=30):
        return self.wait_for('Label1 "%s"' % text, seconds,
                             lambda s: s["Label1"] == text or s["boxes"])

    def close_boxes(self, seconds):
        """The boxes that show within the time, each closed as it shows."""
        seen = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            boxes = self.state()["boxes"]
            if boxes:
                seen.append(boxes[0]["text"])
                self.ask("close_box")
                within(5, lambda: not self.state()["boxes"] or
                       self.state()["boxes"][0]["text"] != seen[-1])
                end = time.monotonic() + 3
            time.sleep(0.3)
        return seen


def agent_socket(user):
    return "%s/agent-%s.sock" % (RUNS, user)


def wait_agent(user, seconds):
    path = agent_socket(user)
    if not within(seconds, lambda: os.path.exists(path), step=0.5):
        fail("no window agent of %s within %d s" % (user, seconds))
    return Agent(path)


class Bench:
    def __init__(self, config):
        self.config = config
        self.kernel = Kernel()
        self.results = []
        self.checkbox_done = False

    def out(self, name):
        path = "%s/%s" % (OUT, name)
        os.makedirs(path, exist_ok=True)
        return path

    # --- the operator's session ---------------------------------------------
    def session(self, agent, want_seat):
        s = agent.ask("session")
        groups = s["groups"].split()
        say("session of %s (uid %s, groups: %s): logind session %s, seat \"%s\", %s, type %s, "
            "class %s, tty %s, remote %s%s" %
            (s["user"], s["uid"], " ".join(groups), s["session"], s.get("Seat", ""),
             "active" if s.get("Active") == "yes" else "not active", s.get("Type"),
             s.get("Class"), s.get("TTY") or "none", s.get("Remote"),
             " (from %s)" % s["RemoteHost"] if s.get("RemoteHost") else ""))
        if s["uid"] == 0 or groups != [s["user"]]:
            fail("the user must be neither root nor in any group but its own")
        if want_seat and (s.get("Seat") != "seat0" or s.get("Active") != "yes"):
            fail("the operator's session is not the active session on seat0")
        if not want_seat and (s.get("Seat") or s.get("Remote") != "yes"):
            fail("the login from elsewhere is not a remote session without a seat")
        return s

    def start_program(self, agent, program):
        started = time.monotonic()
        agent.ask("start", program=program)
        boxes = agent.wait_for("the start-up warning", 60, lambda s: s["boxes"])["boxes"]
        if boxes[0]["title"] != "Warnung":
            fail("at start-up the box %s" % boxes)
        say("%s started: the warning \"%s…\" shown after %.1f s; the operator closes it" %
            (program, boxes[0]["text"][:48], time.monotonic() - started))
        agent.ask("close_box")
        agent.wait_for("the warning closed", 10, lambda s: not s["boxes"])

    # --- one reprogramming -----------------------------------------------------
    def compose(self, agent, serial, designation):
        state = agent.state()
        if not state["CheckBox1"]:
            agent.ask("click", control="CheckBox1")
        # The year list starts on the current year: the plan's year (the
        # designation's characters 14 and 15) is typed in full, as the guide
        # allows, so that the designation made on the host holds.
        agent.ask("click", control="ComboBox3")
        agent.ask("key", keys="ctrl+a")
        agent.ask("type", text="20" + designation[13:15])
        agent.ask("click", control="Edit2")
        agent.ask("key", keys="ctrl+a")
        agent.ask("type", text=serial)
        agent.wait_for('the designation "%s"' % designation, 10,
                       lambda s: s["Edit1"] == designation)

    def reprogram(self, agent, run):
        """Image, plug, read, compose, press, look; one reprogramming."""
        started = time.monotonic()
        image, designation = run["image"], run["designation"]
        vendor, product, description, serial, serial_on = image_strings(BENCH + "/images/" + image)
        adapter = Adapter(self.config, image, run["name"])
        before = adapter.plug()
        say("%s: attached as %s %s, device %s, product \"%s\"" %
            (image, before["dir"], before["id"], before["devnum"], before["product"]))
        if not run["listed"]:
            # Another vendor's or product's id: the program must pass it over.
            time.sleep(2)  # four polls
            state = agent.state()
            if state["Label1"] != "--" or state["boxes"]:
                fail("%s (%s) was not passed over: Label1 \"%s\"" % (image, before["id"], state["Label1"]))
            say("%s: passed over (%s is not an FT232R or FT-X id): Label1 \"--\", \"%s\"" %
                (image, before["id"], state["ComboBox1"]))
            adapter.pull()
            self.results.append({"name": run["name"], "image": image, "passed_over": True})
            return
        agent.label_is(description, 20)
        say("%s: gefunden: \"%s\"; the operator composes %s" % (image, description, designation))
        self.compose(agent, run["serial"], designation)
        self.kernel.news()
        acl = self.kernel.acl(before)
        agent.ask("click", control="Button1")
        state = agent.label_is(designation, 40)
        if state["boxes"]:
            fail("%s: a box after Umprogrammieren: %s" % (image, state["boxes"]))
        if "Desc:  " + description not in state["Memo1"].splitlines():
            fail("%s: the log does not name the old description: %s" % (image, state["Memo1"]))
        self.look_after(adapter, run, before, acl, started)

    def look_after(self, adapter, run, before, acl, started):
        """The kernel's view after the reprogramming, the serial port, the image."""
        image = run["image"]
        after = within(20, lambda: (lambda v: v if v and v["tty"] else None)(self.kernel.view()))
        if not after:
            fail("%s: /dev/ttyUSB* did not come back within 20 s; the kernel: %s" %
                 (image, self.kernel.view()))
        settle()
        after = self.kernel.view()
        outcome = "kept" if after["devnum"] == before["devnum"] else "enumerated anew"
        answers, got = serial_answers(after["tty"])
        news = self.kernel.news()
        result = {"name": run["name"], "image": image, "designation": run["designation"],
                  "outcome": outcome, "expected_outcome": run["outcome"],
                  "before": before, "after": after, "acl": acl, "serial_answers": answers,
                  "kernel": news, "seconds": round(time.monotonic() - started, 1)}
        say("%s: Label1 shows the new designation; the kernel %s (device %s -> %s); "
            "sysfs product \"%s\"; %s back%s; /dev/serial/by-id: %s" %
            (image, "kept the device" if outcome == "kept" else "enumerated the device anew",
             before["devnum"],
             after["devnum"], after["product"], after["tty"],
             ", answers on it" if answers else ", SILENT (got %r)" % got,
             " ".join(after["by_id"]) or "none"))
        for line in news:
            say("    kernel: %s" % line)
        if outcome != run["outcome"]:
            fail("%s: the kernel %s the device, the model says %s" % (image, outcome, run["outcome"]))
        wanted_product = before["product"] if outcome == "kept" else run["designation"]
        if after["product"] != wanted_product:
            fail("%s: sysfs product \"%s\", expected \"%s\"" % (image, after["product"], wanted_product))
        if not answers:
            fail("%s: the serial port %s does not answer" % (image, after["tty"]))
        adapter.pull()
        adapter.keep(self.out(run["name"]))
        same = open(adapter.eeprom, "rb").read() == open(BENCH + "/intended/" + run["name"] + ".bin", "rb").read()
        result["image_as_intended"] = same
        say("%s: the EEPROM is %s; %.1f s" %
            (image, "the intended image byte for byte" if same else "NOT the intended image",
             time.monotonic() - started))
        if not same:
            fail("%s: the EEPROM is not the intended image" % image)
        self.results.append(result)

    # --- faults -------------------------------------------------------------------
    def fault_run(self, agent, run):
        started = time.monotonic()
        image, designation = run["image"], run["designation"]
        _, _, description, _, _ = image_strings(BENCH + "/images/" + image)
        adapter = Adapter(self.config, image, run["name"])
        before = adapter.plug(run["fault"])
        say("%s with %s: attached, device %s" % (image, " ".join(run["fault"]), before["devnum"]))
        agent.label_is(description, 20)
        self.compose(agent, run["serial"], designation)
        self.kernel.news()
        acl = self.kernel.acl(before)
        agent.ask("click", control="Button1")
        if run["kind"] == "pull":
            boxes = agent.close_boxes(20)
            say("%s: pulled at the write: the boxes %s" % (image, " | ".join(boxes) or "none"))
            for line in self.kernel.news():
                say("    kernel: %s" % line)
            if boxes != run["boxes"]:
                fail("%s: the boxes %s, expected %s" % (image, boxes, run["boxes"]))
            within(10, adapter.gone)
            if not adapter.gone():
                fail("%s: the adapter did not leave the bus" % image)
            adapter.pull()
            before = adapter.plug()
            built_in = run["built_in"]
            agent.label_is(built_in, 20)
            say("%s: plugged in again, gefunden: \"%s\" (device %s, product \"%s\"); the operator "
                "presses again" % (image, built_in, before["devnum"], before["product"]))
            self.kernel.news()
            acl = self.kernel.acl(before)
            agent.ask("click", control="Button1")
        state = agent.label_is(designation, 40)
        if state["boxes"]:
            fail("%s: a box: %s" % (image, state["boxes"]))
        log = open(adapter.log, errors="replace").read() if os.path.exists(adapter.log) else ""
        fired = [l for l in log.splitlines() if "fault" in l.lower()]
        say("%s: finished without a box; the chip's log: %s" % (image, fired[0] if fired else "no fault line"))
        if not fired:
            fail("%s: the chip logged no fault: did it fire?" % image)
        run = dict(run, outcome="enumerated anew" if run["kind"] == "pull" else run["outcome"])
        self.look_after(adapter, run, before, acl, started)

    # --- access without the rule, and without a seat -----------------------------
    def no_access(self, agent, program, image, why):
        """The program in `agent`'s session must say it has no access."""
        _, _, description, _, _ = image_strings(BENCH + "/images/" + image)
        agent.label_is(description, 20)
        agent.ask("click", control="Button1")
        boxes = agent.close_boxes(15)
        say("%s: the program says: %s" % (why, " | ".join(boxes) or "nothing"))
        if boxes != ["Open_USB_Device_By_Serial_Number - Device not opened..."]:
            fail("%s: the program did not give the no-access notice" % why)

    def seatless(self, operator, run):
        image = run["image"]
        adapter = Adapter(self.config, image, run["name"])
        view = adapter.plug()
        # A login from elsewhere, as sshd makes one: through PAM with the
        # remote host's name, on a pseudo terminal, on no seat. Its login
        # shell starts the session's X server and window agent; standard
        # input stays open (never written), so that the terminal sees no end.
        login = subprocess.Popen(["script", "-q", "-e", "-c",
                                  "login -f -h remote-pc %s" % run["user"], "/dev/null"],
                                 stdin=subprocess.PIPE, stdout=open(RUNS + "/seatless.log", "w"),
                                 stderr=subprocess.STDOUT, start_new_session=True)
        remote = wait_agent(run["user"], 120)
        self.session(remote, want_seat=False)
        say("device node %s: ACL %s" % (self.kernel.node(view), self.kernel.acl(view)))
        self.start_program(remote, "/usr/bin/usb-einstellung")
        self.no_access(remote, "/usr/bin/usb-einstellung", image,
                       "%s's session without a seat" % run["user"])
        remote.ask("bye")
        login.stdin.close()
        try:
            login.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(login.pid, signal.SIGTERM)
        adapter.pull()
        unchanged = open(adapter.eeprom, "rb").read() == open(adapter.original, "rb").read()
        say("%s: the EEPROM is %s" % (image, "unchanged" if unchanged else "CHANGED"))
        if not unchanged:
            fail("the EEPROM changed without access")
        self.results.append({"name": run["name"], "seatless": True})

    def without_rule(self, operator, run):
        image = run["image"]
        copy = GUEST + "/usb-einstellung"  # the program, kept when its package goes
        shutil.copy("/usr/bin/usb-einstellung", copy)
        adapter = Adapter(self.config, image, run["name"])
        view = adapter.plug()
        say("with the package: device node %s has the ACL %s" % (self.kernel.node(view), self.kernel.acl(view)))
        operator.ask("stop")
        purged = run_logged("apt-get", "purge", "-y", "-q", "usb-einstellung")
        settle()
        say("package purged (%s); the rule %s; the adapter still plugged in: ACL %s" %
            (purged, "is gone" if not os.path.exists(RULE) else "IS STILL THERE",
             self.kernel.acl(self.kernel.view())))
        self.results.append({"name": run["name"] + "-acl-after-purge",
                             "acl": self.kernel.acl(self.kernel.view())})
        adapter.pull()
        view = adapter.plug()
        say("plugged in again without the rule: ACL %s" % self.kernel.acl(view))
        self.start_program(operator, copy)
        self.no_access(operator, copy, image, "the operator at the seat without the rule")
        operator.ask("stop")
        adapter.pull()
        unchanged = open(adapter.eeprom, "rb").read() == open(adapter.original, "rb").read()
        say("%s: the EEPROM is %s" % (image, "unchanged" if unchanged else "CHANGED"))
        if not unchanged:
            fail("the EEPROM changed without access")
        self.results.append({"name": run["name"], "without_rule": True})

    # --- the whole bench ---------------------------------------------------------
    def all(self):
        config = self.config
        say("kernel %s" % run("uname", "-r").stdout.strip())
        say("init: %s (PID 1)" % read("/proc/1/comm"))
        state = run("systemctl", "is-system-running", "--wait", check=False, timeout=300).stdout.strip()
        say("systemd: the system is %s after %s s of uptime (%s)" %
            (state, read("/proc/uptime").split()[0],
             (run("systemd-analyze", check=False).stdout.splitlines() or [""])[0].strip()))
        if state not in ("running", "degraded"):
            fail("systemd did not finish starting: %s" % state)
        if state == "degraded":
            say("failed units: %s" % run("systemctl", "--failed", "--no-legend", check=False).stdout.strip())
        run("modprobe", "vhci-hcd")
        say("vhci-hcd loaded: %s" % os.path.exists(VHCI))
        say("the package %s installed, its udev rule %s" %
            (run("dpkg-query", "-W", "-f=${Package} ${Version}", "usb-einstellung").stdout,
             RULE if os.path.exists(RULE) else "MISSING"))
        if not os.path.exists(RULE):
            fail("the package's udev rule is not installed")

        operator = wait_agent(config["operator"], 180)
        self.session(operator, want_seat=True)
        self.start_program(operator, "/usr/bin/usb-einstellung")
        state = operator.state()
        say("no adapter: Label1 \"%s\", ComboBox1 \"%s\"" % (state["Label1"], state["ComboBox1"]))
        if state["Label1"] != "--":
            fail("with no adapter Label1 shows \"%s\"" % state["Label1"])

        for each in config["runs"]:
            self.reprogram(operator, each)
        for each in config["faults"]:
            self.fault_run(operator, each)
        if "seatless" in config:
            self.seatless(operator, config["seatless"])
        if "without_rule" in config:
            self.without_rule(operator, config["without_rule"])


def run_logged(*command):
    done = subprocess.run(list(command), capture_output=True, text=True,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if done.returncode != 0:
        fail("%s: %s" % (" ".join(command), (done.stdout + done.stderr)[-800:]))
    return "%s: exit 0" % " ".join(command[:2])


def main():
    global journal
    journal = sys.stdout
    os.makedirs(RUNS, exist_ok=True)
    os.chmod(RUNS, 0o1777)
    status = "FAILED"
    bench = None
    try:
        os.makedirs(OUT, exist_ok=True)
        with open(BENCH + "/config.json") as f:
            config = json.load(f)
        bench = Bench(config)
        bench.all()
        status = "PASSED"
    except Failed as error:
        say("FAILED: %s" % error)
    except Exception:
        say("FAILED: %s" % traceback.format_exc().replace("\n", "\n    "))
    finally:
        if bench is not None:
            with open(OUT + "/results.json", "w") as f:
                json.dump(bench.results, f, indent=1)
        for log in glob.glob(RUNS + "/*.log") + glob.glob(RUNS + "/runs/*/*.log"):
            target = OUT + "/logs/" + log[len(RUNS) + 1:].replace("/", "_")
            os.makedirs(OUT + "/logs", exist_ok=True)
            shutil.copy(log, target)
        with open(OUT + "/journal.txt", "w") as journal_copy:
            subprocess.run(["journalctl", "-b", "--no-pager", "-o", "short-monotonic"],
                           stdout=journal_copy, stderr=subprocess.DEVNULL)
        say("%s after %.0f s on the bench" % (status, time.monotonic() - START))
        with open(OUT + "/status", "w") as f:
            f.write(status + "\n")
        os.sync()
        subprocess.run(["systemctl", "poweroff", "--no-block"])


if __name__ == "__main__":
    main()
