# Starts an Xvfb display for one test and returns once it takes clients.
#
# Xvfb's own choice of a free display (-displayfd without a number) probes displays by opening
# their sockets before it takes the display's lock file, so one server starting while another
# runs can replace the other's socket, whose clients then fail with "could not connect to display
# :0". Here the number is chosen by us (one whose lock file is absent, tried under a lock that
# every test on the machine shares) and given to Xvfb, which then locks the display before it
# opens a socket.

import fcntl
import os
import socket
import subprocess
import time

FIRST_DISPLAY = 140  # far above the displays desktops and people use
LAST_DISPLAY = 900
START_LIMIT = 30  # seconds for one server to take clients on a busy machine
PICK_LOCK = "/tmp/.velotone-xvfb-pick.lock"


def _accepts(number):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(f"/tmp/.X11-unix/X{number}")
            return True
        except OSError:
            return False


def _taken(number):
    return os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}")


def _start(number, screen, stderr):
    """Xvfb on :number; the process once it takes clients, else None (the display was taken)."""
    read_end, write_end = os.pipe()
    # -noreset: by default the server starts over when its last client leaves (the accessibility
    # launcher leaving at start-up can be that client), and a client connecting meanwhile is
    # refused.
    process = subprocess.Popen(["Xvfb", f":{number}", "-noreset", "-displayfd", str(write_end)] + screen,
                               pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=stderr)
    os.close(write_end)
    # Xvfb writes the number once it takes clients; an empty read means it ended.
    with os.fdopen(read_end) as pipe:
        written = pipe.readline().strip()
    end = time.monotonic() + START_LIMIT
    while written and not _accepts(number) and process.poll() is None and time.monotonic() < end:
        time.sleep(0.05)
    if written and _accepts(number):
        return process
    process.kill()
    process.wait()
    return None


def start_xvfb(screen_args, stderr=subprocess.DEVNULL, wanted=None):
    """Returns (process, ":N"). wanted (":88") asks for one display; otherwise a free one."""
    if wanted:
        number = int(wanted.lstrip(":"))
        process = _start(number, screen_args, stderr)
        if process is None:
            raise AssertionError(f"Xvfb did not start on :{number}")
        return process, f":{number}"
    with open(PICK_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            start = FIRST_DISPLAY + os.getpid() % (LAST_DISPLAY - FIRST_DISPLAY)
            for step in range(LAST_DISPLAY - FIRST_DISPLAY):
                number = FIRST_DISPLAY + (start - FIRST_DISPLAY + step) % (LAST_DISPLAY - FIRST_DISPLAY)
                if _taken(number):
                    continue
                process = _start(number, screen_args, stderr)
                if process is not None:
                    return process, f":{number}"
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)
    raise AssertionError("Xvfb did not start: no free display")
