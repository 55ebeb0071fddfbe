"""Runs a command on a pseudo-terminal, as a person at a terminal would.

  on_terminal.py OUTPUT [--interrupt-at PATTERN | --when-file GLOB | --after SECONDS]
                 [--signal NAME] [--twice] -- COMMAND...

The command's standard input, output and error are the terminal (it is the session's
controlling terminal, so Ctrl-C typed there reaches it as SIGINT). Everything it shows is
saved in OUTPUT. With --interrupt-at, Ctrl-C is typed as soon as the output matches the regular
expression PATTERN; with --when-file, once a file matching GLOB holds data; with --after, that
many seconds after the start. --signal sends that signal (INT, TERM, HUP) to the command
instead of typing Ctrl-C; --twice sends a second signal at once (SIGINT, or SIGTERM after
SIGINT). Exits with the command's exit status
(128 + N for death by signal N, and then says so on standard error).
"""
import glob
import os
import pty
import re
import select
import signal
import sys
import time


def has_data(path):
    """Whether `path` is a file that holds data; the command may remove it at any moment."""
    try:
        return os.path.isfile(path) and os.path.getsize(path) > 0
    except OSError:
        return False


def main():
    args = sys.argv[1:]
    output_path = args.pop(0)
    pattern = None
    when_file = None
    after = None
    signal_name = None
    twice = False
    while args[0] != "--":
        option = args.pop(0)
        if option == "--interrupt-at":
            pattern = re.compile(args.pop(0).encode())
        elif option == "--when-file":
            when_file = args.pop(0)
        elif option == "--after":
            after = float(args.pop(0))
        elif option == "--signal":
            signal_name = args.pop(0)
        elif option == "--twice":
            twice = True
        else:
            sys.exit("on_terminal: unknown option " + option)
    args.pop(0)
    triggered = pattern is None and when_file is None and after is None

    start = time.monotonic()
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(args[0], args)
    seen = b""
    typed = False

    def interrupt():
        if signal_name is None:
            os.write(master, b"\x03")  # Ctrl-C
            if twice:
                os.write(master, b"\x03")
        else:
            number = getattr(signal, "SIG" + signal_name)
            os.kill(pid, number)
            if twice:
                # Another signal: two of one kind sent at once may arrive as one.
                os.kill(pid, signal.SIGINT if number != signal.SIGINT else signal.SIGTERM)

    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        if not typed and not triggered:
            due = after is not None and time.monotonic() - start >= after
            grown = when_file is not None and any(map(has_data, glob.glob(when_file)))
            if due or grown:
                interrupt()
                typed = True
        polling = not typed and not triggered and pattern is None
        ready, _, _ = select.select([master], [], [], 0.002 if polling else 1.0)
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
            interrupt()
            typed = True
    else:
        os.kill(pid, signal.SIGKILL)
        print("on_terminal: the command ran for more than 300 s", file=sys.stderr)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    with open(output_path, "wb") as f:
        f.write(seen)
    if not triggered and not typed:
        print("on_terminal: the command ended before the signal was due", file=sys.stderr)
        sys.exit(99)
    if os.WIFSIGNALED(status):
        print("on_terminal: died by signal", os.WTERMSIG(status), file=sys.stderr)
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


main()
