"""Starts and ends the wine servers of a Windows build's test run: wine_fixture.py start|stop.

One server per prefix stays up for the whole run, with wine's background processes started by a
program that has no test's streams: started by a test's program instead, they would keep its
output pipe open until they end. The code 5 case runs as nobody, whose wine needs a prefix of its
own in a folder that nobody owns; it is made here (wine takes some seconds for a new prefix, too
long to wait for within a case) and removed at the end.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import zelk_e2e as e2e

QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
# An empty persistence keeps the server up until `wineserver -k`.
FOR_THE_RUN = {**os.environ, "ZELK_WINE_PERSIST": ""}
WARM_UP = ["cmd.exe", "/c", "exit"]


def as_nobody(argv):
    return ["setpriv", f"--reuid={e2e.NOBODY}", f"--regid={e2e.NOBODY}", "--clear-groups", *argv]


def nobody_prefix():
    """nobody's prefix, where this run can act as nobody (as root, with setpriv)."""
    prefix = os.environ.get("ZELK_WINE_NOBODY_PREFIX")
    if prefix and os.geteuid() == 0 and shutil.which("setpriv"):
        return Path(prefix)
    return None


def emulator_prefix():
    return Path(e2e.EMULATOR[e2e.EMULATOR.index("--prefix") + 1])


def start():
    # A server left over from the build (which ends by itself a while later) makes way.
    stop()
    starts = [subprocess.Popen([*e2e.EMULATOR, *WARM_UP], env=FOR_THE_RUN, **QUIET)]
    prefix = nobody_prefix()
    if prefix:
        folder = prefix.parent
        folder.mkdir(exist_ok=True)
        os.chown(folder, e2e.NOBODY, e2e.NOBODY)
        os.chmod(folder, 0o755)
        # nobody's own copy of the emulator, where nobody can reach it.
        shutil.copy(e2e.EMULATOR[0], folder / "wine-run")
        starts.append(subprocess.Popen(
            as_nobody([str(folder / "wine-run"), "--prefix", str(prefix), *WARM_UP]),
            env=FOR_THE_RUN, **QUIET))
    return max(proc.wait(timeout=300) for proc in starts)


def stop():
    subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": str(emulator_prefix())},
                   **QUIET)
    prefix = nobody_prefix()
    if prefix and prefix.exists():
        subprocess.run(as_nobody(["env", f"WINEPREFIX={prefix}", "wineserver", "-k"]), **QUIET)
        # Some hundred megabytes outside the build: made anew by the next run.
        shutil.rmtree(prefix.parent, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit({"start": start, "stop": stop}[sys.argv[1]]())
