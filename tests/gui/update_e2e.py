# The weekly version check of the real velotone window against an update server on 127.0.0.1 that
# the test runs, with a signing key the test makes (velotone-sign): the start offers 1.031, the
# user says "Yes" and "Save", the installer (a small script that leaves a marker) arrives verified
# on the desktop, "OK" starts it and the program ends with status 0. A tampered installer shows
# "Error in file download", leaves no file, starts nothing, and the program goes on.
#
#   python3 update_e2e.py --program build/dev/bin/velotone [--sign build/dev/bin/velotone-sign]
#                         [--screenshots DIR] [--keep DIR]
#
# Exit status: 0 passed, 1 failed, 77 skipped (see e2e_desktop.py).

import datetime
import functools
import http.server
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_desktop import (START_LIMIT, Desktop, Program, Window, check, general_midi_soundfont,  # noqa: E402
                         jack_client, log, run_as_script, wait_for)

OFFER = "There is a new version (1.031) of Velotone available.\nDo you want to download it now?"
DOWNLOADED = ("Downloaded the file 'VelotoneSetup.run' successfully to the folder you have chosen.\n"
              "Press OK to exit Velotone now and let the installer install the new version.\n"
              "Press Cancel to continue working with Velotone. You can install the update\n"
              "yourself later by running the setup program 'VelotoneSetup.run'.")
DOWNLOAD_ERROR = "Error in file download"


class UpdateServer:
    """Serves a folder over HTTP on 127.0.0.1 from a thread of the test."""

    def __init__(self, folder):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def sign_tool(args):
    tool = args.sign or os.path.join(os.path.dirname(os.path.abspath(args.program)), "velotone-sign")
    check(os.access(tool, os.X_OK), f"velotone-sign not found at {tool} (--sign)")
    return tool


def publish(tool, site, keys, marker):
    """An installer that writes the marker, its signature and the signed offer of 1.031 naming it
    (velotone-sign release); the public key."""
    installer = os.path.join(site, "VelotoneSetup.run")
    with open(installer, "w") as f:
        f.write(f"#!/bin/sh\necho installed > '{marker}'\n")
    secret = os.path.join(keys, "release.key")
    public = subprocess.run([tool, "keygen", secret], capture_output=True, text=True, check=True).stdout.strip()
    signed = subprocess.run([tool, "release", secret, installer, "1.031"], capture_output=True, text=True,
                            check=True)
    check(signed.stdout.strip() == public, "velotone-sign signed with another key")
    check(os.path.isfile(os.path.join(site, "VelotoneVersion.txt.sig")), "no signed offer was written")
    return public, installer


def settings_text(soundfont, server, public_key):
    # This version ran before; the last check is long ago, so the start checks again.
    return ("[Options]\nStart up=0\n"
            f"[Files]\nDefault SoundFont={soundfont}\nCurrent version=1.030\nLast version check=2001-02-03\n"
            f"[Update]\nServer={server}\nPublic key={public_key}\n")


def answer_offer(window, desktop, shots, name):
    window.press_in(window.message(OFFER, limit=START_LIMIT), "Yes")
    save = window.find("dialog", "Select where to save the file")
    desktop.screenshot(shots and os.path.join(shots, name))
    window.press_in(save, "Save")


def run(args, folder):
    soundfont = general_midi_soundfont()
    jack_client("velotone-update-test").close()  # the program's own MIDI input is a JACK port here
    tool = sign_tool(args)
    site = os.path.join(folder, "site")
    keys = os.path.join(folder, "keys")
    os.makedirs(site)
    os.makedirs(keys, mode=0o700)
    marker = os.path.join(folder, "installer-ran")
    public_key, installer = publish(tool, site, keys, marker)

    server = UpdateServer(site)
    desktop = Desktop(folder)
    program = None
    shots = args.screenshots
    try:
        desktop.start()
        program = Program(desktop, args.program, folder)
        desk = os.path.join(program.home, "Desktop")
        os.makedirs(desk)
        saved = os.path.join(desk, "VelotoneSetup.run")
        today = datetime.date.today().isoformat()

        # A tampered installer: refused, nothing left, nothing started; the start goes on.
        with open(installer, "rb") as f:
            good = f.read()
        with open(installer, "ab") as f:
            f.write(b"rm -rf \"$HOME\"\n")
        program.write_settings(settings_text(soundfont, server.url, public_key))
        program.start()
        window = Window()
        answer_offer(window, desktop, shots, "update-save.png")
        error = window.message(DOWNLOAD_ERROR)
        desktop.screenshot(shots and os.path.join(shots, "update-error.png"))
        window.press_in(error, "OK")
        frame = window.find("frame", "Velotone (V. 1.030) - Sleeping")
        check(os.listdir(desk) == [], f"the desktop folder holds {os.listdir(desk)}")
        check(not os.path.exists(marker), "the tampered installer ran")
        window.press_in(frame, "EXIT")
        code = program.wait()
        check(code == 0, f"exit status {code} after EXIT")
        check(program.settings().get("Files", "Last version check") == today, '"Last version check" is not today')

        # The installer as signed: saved, verified, started; the program ends.
        with open(installer, "wb") as f:
            f.write(good)
        program.write_settings(settings_text(soundfont, server.url, public_key))
        program.start()
        answer_offer(window, desktop, None, None)
        done = window.message(DOWNLOADED)
        desktop.screenshot(shots and os.path.join(shots, "update-done.png"))
        check(os.path.isfile(saved), "the verified installer is not saved")
        check(not os.path.exists(marker), "the installer ran before OK")
        window.press_in(done, "OK")
        code = program.wait()
        check(code == 0, f"exit status {code} after the installer started")
        wait_for("the installer's marker", lambda: os.path.exists(marker))
        check(os.access(saved, os.X_OK), "the installer was not made executable")
        ini = program.settings()
        check(ini.get("Files", "Last version check") == today, '"Last version check" is not today')
        check(ini.has_option("Options", "Form left"), "the settings were not written at the exit")
        log("the verified installer ran; the tampered one was refused")
    finally:
        if program is not None:
            program.kill()
        desktop.stop()
        server.close()


if __name__ == "__main__":
    run_as_script(run, "update_e2e", lambda parser: parser.add_argument("--sign", help="velotone-sign"))
