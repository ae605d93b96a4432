#!/usr/bin/env python3
"""clang-tidy over the project's own sources, with a cache of clean results.

Usage: scripts/check-tidy.py BUILD_DIR [-j N]

Takes the compile commands of BUILD_DIR (CMake writes compile_commands.json), checks every
translation unit under src/, tools/, bench/ and fuzz/ with the repo's .clang-tidy, and exits 1
when any reports a warning. Running clang-tidy over the whole tree costs about 20 CPU-minutes
here, so a clean result is remembered under ~/.cache/velotone-tidy, keyed on the preprocessed
unit (every header it includes, with the checkout's path taken out, so another clone hits the
same entry), its compile flags, the .clang-tidy file and the clang-tidy version. Only units
whose text changed are checked again; preprocessing them all takes about a minute.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CHECKED_FOLDERS = ("src/", "tools/", "bench/", "fuzz/")
CACHE = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "velotone-tidy"
TIDY = os.environ.get("CLANG_TIDY", "clang-tidy")
EXTRA_ARGS = ["--extra-arg=-Wno-unknown-warning-option"]


def own_units(build_dir):
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    units = {}
    for entry in entries:
        source = Path(entry["file"]).resolve()
        try:
            relative = source.relative_to(ROOT).as_posix()
        except ValueError:
            continue  # generated files (Qt's moc and resources) are not ours to check
        if relative.startswith(CHECKED_FOLDERS) and "/autogen/" not in relative:
            units[relative] = entry
    return units


def preprocess_command(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD"):
            continue
        out.append(arg)
    return out + ["-E", "-P"]


def unit_key(relative, entry, salt):
    command = preprocess_command(entry)
    text = subprocess.run(command, cwd=entry["directory"], capture_output=True, check=False).stdout
    # The checkout's and the build folder's paths show up in __FILE__ and in the flags: take
    # them out so a clean clone elsewhere finds the same entries.
    text = text.replace(str(ROOT).encode(), b"@ROOT@")
    flags = " ".join(a for a in command if a.startswith(("-D", "-std", "-f", "-m")))
    digest = hashlib.sha256()
    for part in (salt, relative.encode(), flags.replace(str(ROOT), "@ROOT@").encode(), text):
        digest.update(part)
        digest.update(b"\0")
    return digest.hexdigest()


def run_tidy(build_dir, relative):
    result = subprocess.run(
        [TIDY, "-p", str(build_dir), "--quiet", *EXTRA_ARGS, str(ROOT / relative)],
        capture_output=True,
        text=True,
        check=False,
    )
    report = "\n".join(
        line for line in result.stdout.splitlines() if line.strip() and "warnings generated" not in line
    )
    clean = result.returncode == 0 and "warning:" not in report and "error:" not in report
    return clean, report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2)
    options = parser.parse_args()
    build_dir = options.build_dir.resolve()

    version = subprocess.run([TIDY, "--version"], capture_output=True, text=True, check=True).stdout
    salt = (version + (ROOT / ".clang-tidy").read_text() + " ".join(EXTRA_ARGS)).encode()
    units = own_units(build_dir)
    CACHE.mkdir(parents=True, exist_ok=True)

    with concurrent.futures.ThreadPoolExecutor(options.j) as pool:
        keys = dict(zip(units, pool.map(lambda r: unit_key(r, units[r], salt), units)))
        to_check = sorted(r for r in units if not (CACHE / keys[r]).exists())
        print(f"clang-tidy: {len(units)} units, {len(units) - len(to_check)} clean in the cache, "
              f"checking {len(to_check)}", flush=True)
        failed = []
        for relative, (clean, report) in zip(to_check, pool.map(lambda r: run_tidy(build_dir, r), to_check)):
            if clean:
                (CACHE / keys[relative]).touch()
            else:
                failed.append(relative)
                print(report, flush=True)

    if failed:
        print(f"clang-tidy: warnings in {len(failed)} units: {' '.join(failed)}")
        return 1
    print("clang-tidy: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
