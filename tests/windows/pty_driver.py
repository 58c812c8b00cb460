#!/usr/bin/env python3
"""The board side of the Windows serial tests run under Wine.

Runs the test program under Wine and serves it, over a TCP connection on
127.0.0.1, pseudo-terminals mapped as COM ports of the Wine prefix
($WINEPREFIX/dosdevices/comNN -> /dev/pts/N). The program finds the server in
the environment variable NORVIKA_PTY_DRIVER ("127.0.0.1:PORT").

Requests are single lines, answered by one line "ok ..." or "error TEXT":
  open [stalled]           new pty; answer "ok COMnn". A stalled board never
                           reads what the host sends.
  send N HEX               queue bytes for the board to send (never blocks)
  take N COUNT MS          wait up to MS for COUNT bytes the host sent; answer
                           "ok HEX" with those that came (maybe fewer)
  received N               "ok COUNT": bytes taken from the line so far
  read N [BYTES MS]        the board reads again: everything, or BYTES every MS
  stall N                  the board stops reading
  speed N                  "ok ISPEED OSPEED" from tcgetattr on the pty
  vanish N                 close the pty's board side, as an unplugged board
  missing                  "ok COMnn" for a port with no link
  dangling                 "ok COMnn" for a port whose link leads nowhere

Each pty's device is the controlling terminal of a small helper process in a
session of its own for as long as the driver runs: wineserver opens the device
without O_NOCTTY and would otherwise take it as its own controlling terminal,
then get SIGHUP when the board side closes.
"""

import os
import select
import signal
import socket
import subprocess
import sys
import termios
import threading
import time

PROGRAM_LIMIT_S = 300  # the whole test program, ten times its normal run

HOLDER = r"""
import fcntl, os, signal, sys, termios
signal.signal(signal.SIGHUP, signal.SIG_IGN)
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
sys.stdout.write("ready\n"); sys.stdout.flush()
sys.stdin.read()
"""

SPEEDS = {getattr(termios, "B%d" % rate): rate
          for rate in (0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
                       19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600,
                       1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000)
          if hasattr(termios, "B%d" % rate)}


class Board:
    """One pty: its board side served by a thread of its own."""

    def __init__(self, number, dosdevices, stalled):
        self.number = number
        self.master, slave = os.openpty()
        self.slave_path = os.ttyname(slave)
        self.holder = subprocess.Popen([sys.executable, "-c", HOLDER, self.slave_path],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       start_new_session=True)
        if self.holder.stdout.readline() != b"ready\n":
            raise RuntimeError("the pty holder did not start")
        os.close(slave)
        os.set_blocking(self.master, False)
        self.link = os.path.join(dosdevices, "com%d" % number)
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(self.slave_path, self.link)
        self.lock = threading.Condition()
        self.outgoing = bytearray()
        self.incoming = bytearray()
        self.taken = 0
        self.reading = not stalled
        self.trickle = None  # (bytes, seconds) when reading slowly
        self.next_trickle = 0.0
        self.closed = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            with self.lock:
                if self.closed:
                    return
                want_read = self.reading and (self.trickle is None or time.monotonic() >= self.next_trickle)
                want_write = bool(self.outgoing)
            try:
                readable, writable, _ = select.select([self.master] if want_read else [],
                                                      [self.master] if want_write else [], [], 0.01)
            except OSError:  # closed by vanish meanwhile
                continue
            with self.lock:
                if self.closed:
                    return
                try:
                    if readable:
                        limit = self.trickle[0] if self.trickle else 65536
                        data = os.read(self.master, limit)
                        self.incoming += data
                        self.taken += len(data)
                        if self.trickle:
                            self.next_trickle = time.monotonic() + self.trickle[1]
                        self.lock.notify_all()
                    if writable and self.outgoing:
                        sent = os.write(self.master, self.outgoing[:4096])
                        del self.outgoing[:sent]
                except BlockingIOError:
                    pass
                except OSError:
                    # EIO while the host side has no open handle (before the
                    # program opens it, between two opens): try again later.
                    pass

    def send(self, data):
        with self.lock:
            self.outgoing += data

    def take(self, count, seconds):
        deadline = time.monotonic() + seconds
        with self.lock:
            self.lock.wait_for(lambda: len(self.incoming) >= count, max(0.0, deadline - time.monotonic()))
            data = bytes(self.incoming[:count])
            del self.incoming[:count]
            return data

    def set_reading(self, reading, trickle=None):
        with self.lock:
            self.reading = reading
            self.trickle = trickle
            self.next_trickle = 0.0

    def speed(self):
        attributes = termios.tcgetattr(self.master)
        return SPEEDS.get(attributes[4], -1), SPEEDS.get(attributes[5], -1)

    def vanish(self):
        with self.lock:
            if not self.closed:
                self.closed = True
                os.close(self.master)
        self.thread.join()

    def end(self):
        self.vanish()
        if self.holder.poll() is None:
            self.holder.stdin.close()
            try:
                self.holder.wait(5)
            except subprocess.TimeoutExpired:
                self.holder.kill()
                self.holder.wait()
        if os.path.islink(self.link):
            os.remove(self.link)


class Driver:
    def __init__(self, dosdevices):
        self.dosdevices = dosdevices
        self.boards = {}
        self.links = []
        self.next_number = 40  # far above the links Wine makes for real serial ports

    def number(self):
        while True:
            number = self.next_number
            self.next_number += 1
            if not os.path.lexists(os.path.join(self.dosdevices, "com%d" % number)):
                return number

    def handle(self, words):
        command = words[0]
        if command == "open":
            board = Board(self.number(), self.dosdevices, stalled=words[1:] == ["stalled"])
            self.boards[board.number] = board
            return "COM%d" % board.number
        if command == "missing":
            return "COM%d" % self.number()
        if command == "dangling":
            number = self.number()
            link = os.path.join(self.dosdevices, "com%d" % number)
            os.symlink("/dev/pts/999999", link)
            self.links.append(link)
            return "COM%d" % number
        board = self.boards[int(words[1])]
        if command == "send":
            board.send(bytes.fromhex(words[2]) if len(words) > 2 else b"")
            return ""
        if command == "take":
            return board.take(int(words[2]), int(words[3]) / 1000.0).hex()
        if command == "received":
            with board.lock:
                return str(board.taken)
        if command == "read":
            board.set_reading(True, (int(words[2]), int(words[3]) / 1000.0) if len(words) > 2 else None)
            return ""
        if command == "stall":
            board.set_reading(False)
            return ""
        if command == "speed":
            return "%d %d" % board.speed()
        if command == "vanish":
            board.vanish()
            return ""
        raise ValueError("unknown request " + command)

    def serve_client(self, client):
        with client, client.makefile("rwb") as stream:
            for line in stream:
                words = line.decode().split()
                if not words:
                    continue
                try:
                    answer = "ok " + self.handle(words)
                except Exception as error:  # told to the program, which fails its check
                    answer = "error %s: %s" % (type(error).__name__, error)
                stream.write(answer.rstrip().encode() + b"\n")
                stream.flush()

    def end(self):
        for board in self.boards.values():
            board.end()
        for link in self.links:
            if os.path.islink(link):
                os.remove(link)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: pty_driver.py PROGRAM.exe [ARGUMENTS...]  (WINEPREFIX set)")
    dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
    driver = Driver(dosdevices)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(4)

    def accept():
        while True:
            try:
                client, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=driver.serve_client, args=(client,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    environment = dict(os.environ, NORVIKA_PTY_DRIVER="127.0.0.1:%d" % server.getsockname()[1])
    program = subprocess.Popen(["wine"] + sys.argv[1:], env=environment)
    try:
        status = program.wait(PROGRAM_LIMIT_S)
    except subprocess.TimeoutExpired:
        print("pty_driver: the test program ran past %d s; stopped" % PROGRAM_LIMIT_S, file=sys.stderr)
        program.send_signal(signal.SIGKILL)
        program.wait()
        status = 1
    finally:
        server.close()
        driver.end()
    sys.exit(status)


if __name__ == "__main__":
    main()
