#!/usr/bin/env python3
"""Starts a program and waits until it opens a watched file, observed through
inotify (the page's first `bootstrap` call is the first thing that reads the
settings file). Prints the time from the start to that open, optionally runs a
command while the program is up, then ends the program.

  startup_probe.py --watch FILE [--timeout S] [--after CMD] [--settle S] -- PROGRAM ARGS...

Exit status: 0 when the file was opened in time (and CMD succeeded), 1 otherwise.
"""
import argparse
import ctypes
import os
import select
import struct
import subprocess
import sys
import time

IN_OPEN = 0x00000020


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--watch", required=True)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--after", default=None, help="bash command to run once the file was opened")
    parser.add_argument("--settle", type=float, default=0.0, help="seconds to wait before --after")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program

    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(args.watch), IN_OPEN) < 0:
        print(f"startup_probe: cannot watch {args.watch}", file=sys.stderr)
        return 1

    start = time.monotonic()
    child = subprocess.Popen(program)
    opened = None
    deadline = start + args.timeout
    while opened is None and time.monotonic() < deadline and child.poll() is None:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            data = os.read(fd, 4096)
            for offset in range(0, len(data), 16):
                (_, mask, _, length) = struct.unpack_from("iIII", data, offset)
                if mask & IN_OPEN:
                    opened = time.monotonic()
                    break
    status = 0
    if opened is None:
        print(f"startup_probe: {args.watch} was not opened (program status {child.poll()})", file=sys.stderr)
        status = 1
    else:
        print(f"bootstrap_after_ms {round((opened - start) * 1000)}")
        sys.stdout.flush()
        if args.after:
            time.sleep(args.settle)
            env = dict(os.environ, PROBE_PID=str(child.pid))
            if subprocess.call(["bash", "-c", args.after], env=env) != 0:
                status = 1
            if child.poll() is not None:
                print(f"startup_probe: the program ended early with {child.returncode}", file=sys.stderr)
                status = 1
    if child.poll() is None:
        child.terminate()
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    return status


if __name__ == "__main__":
    sys.exit(main())
