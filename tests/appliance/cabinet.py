#!/usr/bin/env python3
"""The cabinet booted: QEMU (TCG, or KVM where a probe boot reaches user space) on a copy of
the disk that image.sh made, with a standard VGA or virtio-gpu display, an intel-hda card
recorded to a WAV file, a USB keyboard, the serial console logged, QMP for screenshots and
keys and the guest agent for commands. Each check prints its figure.
  tests/appliance/cabinet.py RUN_DIR   (RUN_DIR holds disk.raw, vmlinuz, initrd.img)"""
import atexit, base64, json, os, socket, subprocess, sys, time

run = os.path.abspath(sys.argv[1])
failures = []


def say(text):
    print(text, flush=True)


def check(ok, text):
    say(("ok   " if ok else "FAIL ") + text)
    if not ok:
        failures.append(text)


class Channel:
    """A JSON line protocol over a unix socket: QMP, or the guest agent."""

    def __init__(self, path, qmp):
        self.path, self.qmp, self.buffer = path, qmp, b""
        for _ in range(200):
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        if qmp:
            self.read()
            self.call("qmp_capabilities")

    def read(self, timeout=None):
        self.sock.settimeout(timeout)
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(self.path)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def call(self, command, timeout=60, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self.read(timeout)
            if "return" in reply or "error" in reply:
                return reply


class Machine:
    accel = "tcg"
    running = []  # ended when the script ends, however it ends

    def __init__(self, name, display="std", sound=True):
        self.name = name
        self.dir = os.path.join(run, name)
        os.makedirs(self.dir, exist_ok=True)
        self.wav = os.path.join(self.dir, "sound.wav")
        self.serial = os.path.join(self.dir, "serial.log")
        vga = ["-vga", "std"] if display == "std" else ["-vga", "none", "-device", "virtio-gpu-pci"]
        audio = ["-audiodev", f"wav,id=snd,path={self.wav}", "-device", "intel-hda",
                 "-device", "hda-output,audiodev=snd"] if sound else []
        self.qmp_path = os.path.join(self.dir, "qmp.sock")
        self.qga_path = os.path.join(self.dir, "qga.sock")
        for p in (self.qmp_path, self.qga_path):
            if os.path.exists(p):
                os.unlink(p)
        command = ["qemu-system-x86_64", "-machine", f"q35,accel={self.accel}", "-m", "1024",
                   "-smp", "2", "-nodefaults", "-no-user-config", "-display", "none",
                   "-kernel", os.path.join(run, "vmlinuz"), "-initrd", os.path.join(run, "initrd.img"),
                   "-append", "root=/dev/vda rw console=tty1 console=ttyS0 quiet systemd.show_status=1",
                   "-drive", f"file={os.path.join(run, 'disk.raw')},format=raw,if=virtio,cache=unsafe",
                   "-serial", f"file:{self.serial}",
                   "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
                   "-device", "virtio-serial",
                   "-chardev", f"socket,path={self.qga_path},server=on,wait=off,id=qga",
                   "-device", "virtserialport,chardev=qga,name=org.qemu.guest_agent.0",
                   "-device", "qemu-xhci", "-device", "usb-kbd"] + vga + audio
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "qemu.log"), "w"))
        Machine.running.append(self.process)
        self.qmp = Channel(self.qmp_path, True)
        self.qga = None

    def elapsed(self):
        return time.monotonic() - self.started

    def agent(self, timeout=120):
        """The guest agent, once the guest's user space has started it."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                if not self.qga:
                    self.qga = Channel(self.qga_path, False)
                self.qga.sock.sendall(json.dumps({"execute": "guest-sync", "arguments": {"id": 7}}).encode() + b"\n")
                reply = self.qga.read(3)
                if reply.get("return") == 7:
                    return True
            except (OSError, EOFError, socket.timeout, ValueError):
                self.qga = None
                time.sleep(1)
        return False

    def sh(self, script, timeout=120):
        """Runs a shell command in the guest: (status, output)."""
        if not self.qga:
            return -1, "(no guest agent)"
        reply = self.qga.call("guest-exec", timeout, path="/bin/sh", arg=["-c", script], **{"capture-output": True})
        pid = reply["return"]["pid"]
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            status = self.qga.call("guest-exec-status", timeout, pid=pid)["return"]
            if status.get("exited"):
                out = base64.b64decode(status.get("out-data", "")).decode(errors="replace")
                err = base64.b64decode(status.get("err-data", "")).decode(errors="replace")
                return status.get("exitcode", -1), out + err
            time.sleep(0.3)
        return -1, "timed out"

    def screenshot(self, name):
        path = os.path.join(self.dir, name + ".ppm")
        self.qmp.call("screendump", filename=path)
        return path

    def keys(self, text):
        for c in text:
            self.qmp.call("send-key", keys=[{"type": "qcode", "data": c.lower()}], **{"hold-time": 80})
            time.sleep(0.4)

    def power_cut(self):
        try:
            self.qmp.call("quit", timeout=10)
        except (EOFError, OSError):
            pass
        self.process.wait(30)

    def shutdown(self):
        self.power_cut()


def picture(path):
    """width, height and the RGB bytes of a PPM screendump."""
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    return width, height, parts[4][-width * height * 3:]


def cards_shown(path):
    """Whether the screen shows the cards: a lit picture, neither black nor the console's
    text, with the skin's many colours. Returns (shown, colours, lit share)."""
    try:
        width, height, rgb = picture(path)
    except (OSError, ValueError, IndexError):
        return False, 0, 0.0
    colours, lit = set(), 0
    for i in range(0, len(rgb), 3 * 37):
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        colours.add((r >> 4, g >> 4, b >> 4))
        lit += (r + g + b) > 60
    share = lit / (len(rgb) // (3 * 37))
    return len(colours) > 40 and share > 0.3, len(colours), share


def wait_for_cards(machine, name, timeout):
    end = time.monotonic() + timeout
    shot = None
    while time.monotonic() < end:
        shot = machine.screenshot(name)
        shown, colours, share = cards_shown(shot)
        if shown:
            return machine.elapsed(), shot
        time.sleep(1)
    return None, shot


def tone_level(path, frequency, seconds_from_end=6.0):
    """The level of a frequency (Goertzel, dB re full scale) in the last seconds of the
    16-bit stereo WAV that QEMU writes, and that of the whole signal."""
    import array, math
    with open(path, "rb") as f:
        data = f.read()[44:]
    samples = array.array("h", data[: len(data) // 4 * 4])
    rate = 44100
    left = samples[0::2][-int(rate * seconds_from_end):]
    if len(left) < rate:
        return -200.0, -200.0
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in left:
        s1, s2 = x / 32768.0 + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    amplitude = 2 * math.sqrt(max(power, 0.0)) / len(left)
    rms = math.sqrt(sum((x / 32768.0) ** 2 for x in left) / len(left))
    return 20 * math.log10(amplitude + 1e-12), 20 * math.log10(rms + 1e-12)


def main_pid(m):
    status, out = m.sh("systemctl show -p MainPID --value orvex-jukebox@jukebox")
    return out.strip()


def wait_for(predicate, timeout, step=0.5):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return False


def saved(m):
    """The state file, the play log and the loudness cache as the guest has them."""
    home = "/home/jukebox"
    files = {"state": f"{home}/.local/state/orvex/state", "log": f"{home}/plays.tsv",
             "cache": f"{home}/.cache/orvex/loudness.tsv"}
    return {k: m.sh(f"cat '{p}' 2>/dev/null")[1] for k, p in files.items()}


def same_state(a, b):
    """Credits and queue alike; the place within the song playing moves on."""
    import re
    keep = lambda t: [re.sub(r"^(playing\S*) \d+ ", r"\1 ", l) for l in t.splitlines()]
    return a.strip() != "" and keep(a) == keep(b)


def choose_accel():
    """KVM where a probe boot under it reaches user space within 10 s (here /dev/kvm may
    open but run no guest), else QEMU's own emulation. The answer is kept per kernel and
    QEMU in the image cache."""
    cache = os.environ.get("ORVEX_APPLIANCE_CACHE", "/var/cache/orvex-appliance")
    version = subprocess.run(["qemu-system-x86_64", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    key = os.path.join(cache, "kvm-probe-" + "".join(c if c.isalnum() else "_" for c in os.uname().release + version))
    if os.path.exists(key):
        accel = open(key).read().strip()
        say(f"kvm probe: {accel} (as found before, {key})")
        return accel
    accel = "tcg"
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
        log = os.path.join(run, "kvm-probe.log")
        started = time.monotonic()
        probe = subprocess.Popen(["qemu-system-x86_64", "-machine", "q35,accel=kvm", "-m", "256",
                                  "-nodefaults", "-display", "none", "-no-reboot",
                                  "-kernel", os.path.join(run, "vmlinuz"), "-initrd", os.path.join(run, "initrd.img"),
                                  "-append", "console=ttyS0 panic=-1", "-serial", f"file:{log}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        reached = wait_for(lambda: os.path.exists(log) and b"as init process" in open(log, "rb").read(), 10, 0.2)
        probe.kill()
        probe.wait()
        if reached:
            accel = "kvm"
        say(f"kvm probe: user space {'reached' if reached else 'not reached'} in "
            f"{time.monotonic() - started:.1f} s: using {accel}")
    except OSError as error:
        say(f"kvm probe: /dev/kvm: {error}: using tcg")
    os.makedirs(cache, exist_ok=True)
    with open(key, "w") as f:
        f.write(accel)
    return accel


def main():
    timings = []
    Machine.accel = choose_accel()

    def step(name, started):
        timings.append((name, time.monotonic() - started))
        say(f"-- {name}: {time.monotonic() - started:.1f} s")

    # Power-on to cards, on each display.
    for display in ("virtio", "std"):
        t0 = time.monotonic()
        m = Machine(display, display=display)
        at, shot = wait_for_cards(m, "cards", 180)
        check(at is not None and at < 60, f"{display}: power-on to cards on the screen in "
              f"{at if at is None else round(at, 1)} s (goal under 60 s on TCG)")
        subprocess.run(["convert", shot, os.path.join(m.dir, "cards.png")], check=False)
        m.agent(60)
        _, said = m.sh("journalctl -b -u orvex-jukebox@jukebox --no-pager | grep orvex:")
        say("   " + said.strip().replace("\n", "\n   "))
        check("KMS dumb buffer" in said or "renderer" in said, f"{display}: stderr says which way it presents")
        if display == "virtio":
            m.power_cut()
            step("virtio boot", t0)
            continue
        step("std boot", t0)

        # A code typed on the USB keyboard through QMP, heard in the WAV: album 1, song 1
        # of the demo library holds 247 Hz and its fifth.
        t0 = time.monotonic()
        m.keys("0101")
        time.sleep(8)
        tone, whole = tone_level(m.wav, 247)
        off, _ = tone_level(m.wav, 200)
        check(tone > -40 and tone - off > 20, f"code 0101 heard: 247 Hz at {tone:.1f} dBFS, "
              f"200 Hz at {off:.1f} dBFS, signal {whole:.1f} dBFS")
        step("code heard", t0)

        # The owner's settings for what must outlive a crash and a power cut: credits
        # (and with them the state file), even loudness (its cache) and the play log.
        m.sh("mkdir -p ~jukebox/.config/orvex && printf 'credits = 1\\ncoin_key = C\\n"
             "loudness = on\\nplay_log = ~/plays.tsv\\n' >~jukebox/.config/orvex/orvex.conf && "
             "chown -R jukebox: ~jukebox/.config && systemctl restart orvex-jukebox@jukebox")
        wait_for(lambda: cards_shown(m.screenshot("owner"))[0], 60)
        m.keys("ccc")
        m.keys("0102")
        time.sleep(1)
        m.keys("0201")
        time.sleep(2)
        kept = saved(m)
        check("credits" in kept["state"] and kept["state"] != "", "credits on: state file written: "
              + kept["state"].strip().replace("\n", " | ")[:160])

        # kill -9: back on its own, the queue and the credits as they were.
        t0 = time.monotonic()
        before = main_pid(m)
        m.sh(f"kill -9 {before}")
        killed = time.monotonic()
        wait_for(lambda: not cards_shown(m.screenshot("killed"))[0], 10, 0.1)
        back = wait_for(lambda: cards_shown(m.screenshot("after-kill"))[0], 60, 0.2)
        took = time.monotonic() - killed
        time.sleep(2)
        after = saved(m)
        check(back and took < 3, f"kill -9: cards back in {took:.1f} s (goal 3 s)")
        check(same_state(kept["state"], after["state"]), "kill -9: credits and queue as they were: "
              + after["state"].strip().replace("\n", " | ")[:160])
        step("kill -9", t0)

        # Power cuts: during a song, and right after one ended while the play log is written.
        for moment in ("during a song", "right after a song ended"):
            t0 = time.monotonic()
            if moment.startswith("right"):
                lines = after["log"].count("\n")
                wait_for(lambda: saved(m)["log"].count("\n") > lines, 60, 0.2)
            before_cut = saved(m)
            m.power_cut()
            m = Machine("std", display="std")
            at, _ = wait_for_cards(m, "cards", 180)
            m.agent(60)
            after = saved(m)
            lines = lambda text: [l for l in text.splitlines() if l]
            log_ok = after["log"].startswith(before_cut["log"]) and (after["log"] == "" or after["log"].endswith("\n"))
            # Every entry measured before the cut is there after it, none torn.
            cache_ok = set(lines(before_cut["cache"])) <= set(lines(after["cache"]))
            state_ok = same_state(before_cut["state"], after["state"])
            check(at is not None and log_ok and cache_ok and state_ok,
                  f"power cut {moment}: after the next boot (cards at {at and round(at, 1)} s): play log "
                  f"{len(lines(before_cut['log']))} -> {len(lines(after['log']))} lines {'intact' if log_ok else 'DAMAGED'}, "
                  f"loudness cache {len(lines(before_cut['cache']))} -> {len(lines(after['cache']))} entries "
                  f"{'intact' if cache_ok else 'DAMAGED'}, credits and queue {'as they were' if state_ok else 'CHANGED'}")
            if not state_ok:
                say("   before: " + before_cut["state"].strip().replace("\n", " | "))
                say("   after:  " + after["state"].strip().replace("\n", " | "))
            step(f"power cut {moment}", t0)

        # SIGSTOP: systemd's watchdog restarts it.
        t0 = time.monotonic()
        before = main_pid(m)
        m.sh(f"kill -STOP {before}")
        stopped = time.monotonic()
        back = wait_for(lambda: main_pid(m) not in (before, "0", ""), 60)
        took = time.monotonic() - stopped
        _, said = m.sh("journalctl -b -u orvex-jukebox@jukebox --no-pager | grep -i watchdog | tail -1")
        check(back and "atchdog" in said, f"SIGSTOP: restarted by the watchdog after {took:.1f} s: {said.strip()}")
        step("watchdog", t0)

        # A newer build installed over it: the owner's files kept, the service restarted.
        t0 = time.monotonic()
        m.sh("echo '# the owner was here' >>/etc/orvex/zerl.conf; mkdir -p ~jukebox/.config/orvex; "
             "echo 'volume = -6' >~jukebox/.config/orvex/orvex.conf; chown -R jukebox: ~jukebox/.config")
        before = main_pid(m)
        status, out = m.sh("DEBIAN_FRONTEND=noninteractive apt-get install -y -q /var/tmp/orvex-newer.deb 2>&1 | tail -3", 300)
        _, kept = m.sh("tail -1 /etc/orvex/zerl.conf; cat ~jukebox/.config/orvex/orvex.conf; "
                       "dpkg-query -W -f='${Version}' orvex-jukebox")
        wait_for(lambda: main_pid(m) not in (before, "0", ""), 60)
        after = main_pid(m)
        check(status == 0 and "the owner was here" in kept and "volume = -6" in kept and "+1" in kept
              and after not in (before, "0", ""), f"upgrade: {kept.split()[-1]} installed, owner's files kept, "
              f"service restarted (pid {before} -> {after})")
        step("upgrade", t0)

        # Five crashes within a minute: the failed unit's text on the console.
        t0 = time.monotonic()
        active = lambda: m.sh("systemctl is-active orvex-jukebox@jukebox")[1].strip()
        # Counted from a fresh start (reset-failed also resets the start limit): the
        # restarts above were within the same minute.
        m.sh("systemctl reset-failed orvex-jukebox@jukebox; systemctl start orvex-jukebox@jukebox")
        last, crashes = "", 0
        while crashes < 8 and active() != "failed":
            if not wait_for(lambda: active() == "active" and main_pid(m) not in ("0", "", last), 20):
                break
            last = main_pid(m)
            m.sh(f"kill -SEGV {last}")
            crashes += 1
        say(f"   {crashes} crashes, then the unit is {active()}")
        wait_for(lambda: "stopped" in m.sh("cat /dev/vcs1")[1], 30)
        _, console = m.sh("cat /dev/vcs1 | tr -s ' '")
        check("Orvex Jukebox stopped" in console, "five crashes: the console says: "
              + " ".join(console.split())[:120])
        step("five crashes", t0)
        m.power_cut()

    # No sound card: the cards still show and the journal says what is missing.
    t0 = time.monotonic()
    m = Machine("silent", sound=False)
    at, shot = wait_for_cards(m, "cards", 180)
    m.agent(60)
    _, said = m.sh("journalctl -b -u orvex-jukebox@jukebox --no-pager | grep -i -E 'sound|audio|device' | head -3")
    check(at is not None and said.strip() != "", f"no sound card: cards at {at} s; journal: {said.strip()}")
    m.power_cut()
    step("no sound card", t0)

    say("== steps: " + ", ".join(f"{n} {s:.0f} s" for n, s in timings))
    say(f"{len(failures)} failed" if failures else "all cabinet checks passed")
    return 1 if failures else 0


@atexit.register
def end_machines():
    for process in Machine.running:
        if process.poll() is None:
            process.kill()
            process.wait()


if __name__ == "__main__":
    sys.exit(main())
