"""Runs a command on a pseudo-terminal, as a person at a terminal would.

  on_terminal.py OUTPUT [--interrupt-at PATTERN] -- COMMAND...

The command's standard input, output and error are the terminal (it is the session's
controlling terminal, so Ctrl-C typed there reaches it as SIGINT). Everything it shows is
saved in OUTPUT. With --interrupt-at, Ctrl-C is typed as soon as the output matches the regular
expression PATTERN. Exits with the command's exit status (128 + N for death by signal N).
"""
import os
import pty
import re
import select
import signal
import sys
import time


def main():
    args = sys.argv[1:]
    output_path = args.pop(0)
    pattern = None
    if args[0] == "--interrupt-at":
        pattern = re.compile(args[1].encode())
        args = args[2:]
    assert args.pop(0) == "--"

    pid, master = pty.fork()
    if pid == 0:
        os.execvp(args[0], args)
    seen = b""
    typed = False
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # the command closed the terminal: it has ended
            break
        if not data:
            break
        seen += data
        if pattern is not None and not typed and pattern.search(seen):
            os.write(master, b"\x03")  # Ctrl-C
            typed = True
    else:
        os.kill(pid, signal.SIGKILL)
        print("on_terminal: the command ran for more than 300 s", file=sys.stderr)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    with open(output_path, "wb") as f:
        f.write(seen)
    if pattern is not None and not typed:
        print("on_terminal: the output never matched", pattern.pattern, file=sys.stderr)
        sys.exit(99)
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


main()
