#!/usr/bin/env python3
"""The window as a screen reader meets it: through the desktop's accessibility
bus (AT-SPI), with the client library screen readers use (pyatspi).

The test starts everything itself: an X server (Xvfb), a private D-Bus
session, the accessibility bus (at-spi-bus-launcher) and its registry
(at-spi2-registryd), then the production window on a board simulator
(argument 1: norvika-window-on-board), on the xcb platform with Qt's
accessibility bridge forced on. It reads the controls' roles and names,
types the baud rate through the Editable Text interface, presses buttons
through their Action interface, reads the log through its Text interface
and listens for the status line's name changes; opens the find bar, types a
search text through Editable Text, hears the result text and reads the
match as the log's selection.

Exit status 77 (a skip) only when the accessibility bus cannot start; under
CI (CI=true) that is a failure too.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
WINDOW_TITLE = "Norvika Command série"


def under_ci():
    return os.environ.get("CI", "").lower() == "true"


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print(f"ok - {what}", flush=True)


class Processes:
    """The programs the test starts, ended in the reverse order."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, bus_part=False, **kwargs):
        """`bus_part`: a piece of the accessibility bus, whose absence is a skip."""
        try:
            process = subprocess.Popen(argv, **kwargs)
        except OSError as error:
            raise (Skip if bus_part else Failure)(f"{name} cannot start: {error}") from error
        self.started.append((name, process))
        return process

    def end_all(self):
        for name, process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def read_line(stream, timeout, what):
    """One line from a child's pipe, waiting at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise Failure(f"no answer in {timeout} s: {what}")
        byte = os.read(stream.fileno(), 1)
        if not byte:
            raise Failure(f"stream closed while waiting: {what}")
        data += byte
    return data.decode("utf-8").rstrip("\n")


def start_display(processes):
    read_end, write_end = os.pipe()
    server = processes.start(
        "Xvfb",
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        number = read_line(pipe, 30, "Xvfb's display number")
    if server.poll() is not None:
        raise Failure("Xvfb ended at start")
    return f":{number}"


def session_config(runtime_dir):
    """A session bus of our own: nothing activated behind our back."""
    path = os.path.join(runtime_dir, "session.conf")
    with open(path, "w", encoding="utf-8") as config:
        config.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={runtime_dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
    return path


def wait_for(predicate, timeout, what, pump=None):
    """Polls `predicate` until it gives something true; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        if pump:
            pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"not within {timeout} s: {what}")
        time.sleep(0.02)


def start_accessibility_bus(processes, env, runtime_dir):
    """Session bus, accessibility bus and registry; returns the session address."""
    for tool in ("dbus-daemon", "/usr/libexec/at-spi-bus-launcher", "/usr/libexec/at-spi2-registryd"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is not installed")
    session = processes.start(
        "dbus-daemon",
        argv=["dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
              f"--config-file={session_config(runtime_dir)}"],
        bus_part=True, stdout=subprocess.PIPE, env=env)
    try:
        address = read_line(session.stdout, 30, "the session bus address")
    except Failure as error:
        raise Skip(f"the D-Bus session cannot start: {error}") from error
    env["DBUS_SESSION_BUS_ADDRESS"] = address

    processes.start("at-spi-bus-launcher", argv=["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                    bus_part=True, env=env)

    from gi.repository import Gio, GLib

    session_bus = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)

    def accessibility_address():
        try:
            reply = session_bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                          None, GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 2000, None)
            return reply.unpack()[0]
        except GLib.Error:
            return None

    try:
        a11y_address = wait_for(accessibility_address, 30, "the accessibility bus")
    except Failure as error:
        raise Skip(str(error)) from error
    a11y_bus = Gio.DBusConnection.new_for_address_sync(
        a11y_address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)

    registry_env = dict(env, AT_SPI_BUS_ADDRESS=a11y_address)
    processes.start("at-spi2-registryd", argv=["/usr/libexec/at-spi2-registryd"], bus_part=True, env=registry_env)

    def registry_up():
        reply = a11y_bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", ("org.a11y.atspi.Registry",)),
                                   GLib.VariantType.new("(b)"), Gio.DBusCallFlags.NONE, 2000, None)
        return reply.unpack()[0]

    try:
        wait_for(registry_up, 30, "the accessibility registry")
    except Failure as error:
        raise Skip(str(error)) from error
    print(f"# accessibility bus at {a11y_address}", flush=True)
    return address


class Window:
    """The program under test, its pipe of board commands and its tree."""

    def __init__(self, process):
        self.process = process

    def tell(self, command):
        self.process.stdin.write((command + "\n").encode("utf-8"))
        self.process.stdin.flush()

    def ask(self, command, answer_prefix, timeout=60):
        if command:
            self.tell(command)
        while True:
            line = read_line(self.process.stdout, timeout, f"'{answer_prefix}' from the window")
            if line.startswith(answer_prefix + " "):
                return line[len(answer_prefix) + 1:]


def main():
    program = sys.argv[1]
    processes = Processes()
    runtime_dir = tempfile.mkdtemp(prefix="norvika-a11y-")
    os.chmod(runtime_dir, 0o700)
    try:
        env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env["XDG_RUNTIME_DIR"] = runtime_dir
        env["DISPLAY"] = start_display(processes)
        start_accessibility_bus(processes, env, runtime_dir)
        # The client library reads where the buses are when it is first used.
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

        window_env = dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        process = processes.start("the window", [program], env=window_env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        window = Window(process)
        port = window.ask(None, "port")
        print(f"# board on {port}", flush=True)
        drive(window, process.pid, port)
        print("# all checks passed", flush=True)
        return 0
    except Skip as reason:
        if under_ci():
            print(f"FAIL - under CI the accessibility bus must start: {reason}", flush=True)
            return 1
        print(f"SKIP - {reason}", flush=True)
        return SKIP
    except Failure as failure:
        print(f"FAIL - {failure}", flush=True)
        return 1
    finally:
        processes.end_all()
        shutil.rmtree(runtime_dir, ignore_errors=True)


def drive(window, pid, port):
    import pyatspi
    from gi.repository import Atspi, GLib

    context = GLib.MainContext.default()

    def pump():
        while context.iteration(False):
            pass

    def fresh(accessible):
        accessible.clear_cache()
        return accessible

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            candidate = desktop.getChildAtIndex(index)
            if candidate is not None and candidate.get_process_id() == pid:
                return candidate
        return None

    app = wait_for(application, 60, "the window's application on the accessibility bus", pump)

    def main_frame():
        for index in range(fresh(app).childCount):
            child = app.getChildAtIndex(index)
            if child.getRoleName() == "frame" and child.name == WINDOW_TITLE:
                return child
        return None

    frame = wait_for(main_frame, 60, f"the frame '{WINDOW_TITLE}'", pump)

    def tree(root):
        found = []
        stack = [root]
        while stack:
            node = fresh(stack.pop())
            found.append(node)
            stack.extend(reversed([node.getChildAtIndex(i) for i in range(node.childCount)]))
        return found

    def by_role(role):
        return [node for node in tree(frame) if node.getRoleName() == role]

    def one(role, name):
        matches = [node for node in by_role(role) if node.name == name]
        if len(matches) != 1:
            raise Failure(f"{len(matches)} {role} named '{name}' (want 1); the tree: "
                          + "; ".join(f"{n.getRoleName()} '{n.name}'" for n in tree(frame)))
        return matches[0]

    print("# the tree as read:", flush=True)
    for node in tree(frame):
        interfaces = ", ".join(sorted(node.get_interfaces()))
        print(f"#   {node.getRoleName()} '{node.name}' [{interfaces}]", flush=True)

    # --- Every control, by role and name.
    for name in ("↻ Rafraîchir", "Parcourir...", "Programmer", "Démarrer surveillance", "Quitter"):
        one("push button", name)
    senders = [node for node in by_role("push button") if node.name == "Envoyer"]
    check(len(senders) == 2, "two push buttons 'Envoyer'")
    check([node.name for node in by_role("radio button")] == [":FIL0;#", ":FIL1;#", ":FIL2;#", ":FIL3;#"],
          "radio buttons ':FIL0;#' to ':FIL3;#', in order")
    entries = {}
    for name in ("Baudrate:", "Commande personnalisée:", "Fichier .bin :"):
        entries[name] = one("text", name)
    check(True, "entries named 'Baudrate:', 'Commande personnalisée:', 'Fichier .bin :'")

    combo = by_role("combo box")
    check(len(combo) == 1 and combo[0].name == port, f"combo box named by its port '{port}'")
    labels = [target.name for relation in combo[0].getRelationSet()
              if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
    check("Port:" in labels, f"combo box labelled by 'Port:' (labelled by {labels})")
    for name, entry in entries.items():
        targets = [target.name for relation in entry.getRelationSet()
                   if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                   for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
        check(name in targets, f"entry '{name}' labelled by its label (labelled by {targets})")

    status = one("label", "Prêt")
    check(True, "status line: label 'Prêt'")

    def find_log():
        logs = [node for node in tree(frame) if node.name == "Réponses série" and node.getRoleName() != "panel"]
        check(len(logs) == 1 and logs[0].getRoleName() == "text",
              "log: role text named 'Réponses série' "
              f"(found {[(n.getRoleName(), n.name) for n in logs]})")
        states = logs[0].getState()
        check(states.contains(pyatspi.STATE_MULTI_LINE) and not states.contains(pyatspi.STATE_EDITABLE),
              "log: multi-line and read-only")
        return logs[0], logs[0].queryText()

    log, log_text = find_log()

    def log_content():
        fresh(log)
        return log_text.getText(0, -1)

    # --- Hearing the status line.
    heard = []

    def on_name_change(event):
        try:
            if event.source.getRoleName() == "label":
                # What a screen reader speaks: the label's name as the event leaves it.
                heard.append(fresh(event.source).name)
        except Exception as error:  # a listener must never raise into the library
            heard.append(f"<unreadable: {error}>")

    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")

    def action(node, wanted):
        acting = node.queryAction()
        names = [acting.getName(i) for i in range(acting.nActions)]
        for i, name in enumerate(names):
            if name.lower() in wanted:
                check(acting.doAction(i), f"'{node.name}': action {name}")
                return
        raise Failure(f"'{node.name}' has no action among {wanted} (has {names})")

    # --- The baud rate typed through Editable Text, then the start.
    baud = entries["Baudrate:"]
    check(baud.queryEditableText().setTextContents("9600"), "baud entry: text set to 9600 through Editable Text")
    wait_for(lambda: fresh(baud).queryText().getText(0, -1) == "9600", 30, "the baud entry reads 9600", pump)
    action(one("push button", "Démarrer surveillance"), ("press", "click"))
    start_line = f"--- Surveillance démarrée sur {port} (9600 bauds) ---\n"
    wait_for(lambda: "🔍 Surveillance active" in heard, 30, "status '🔍 Surveillance active' heard", pump)
    check(True, "status change heard: '🔍 Surveillance active'")
    check(window.ask("speed", "speed") == "9600", "the port was opened at 9600 bauds")
    wait_for(lambda: start_line in log_content(), 30, "the start line in the log's text", pump)
    check(True, "log text: the start line with 9600 bauds")
    check(fresh(status).name == "🔍 Surveillance active", "status line reads '🔍 Surveillance active'")
    wait_for(lambda: [n for n in by_role("push button") if n.name == "Arrêter surveillance"], 30,
             "the monitor button named 'Arrêter surveillance'", pump)
    check(True, "monitor button now named 'Arrêter surveillance'")

    # --- Accented text from the board, read back through the Text interface.
    accented = "Température 21,5 °C — état : prêt, déjà réglé ✓"
    window.tell(f"say {accented}")
    wait_for(lambda: accented + "\n" in log_content(), 30, "the board's accented line in the log's text", pump)
    check(True, f"log text: '{accented}'")
    count = log_text.characterCount
    check(count == len(log_content().encode("utf-16-le")) // 2 or count == len(log_content()),
          f"log character count {count} matches its text")

    # --- A preset chosen and sent through actions; its answer read, its status heard.
    preset = one("radio button", ":FIL2;#")
    action(preset, ("press", "toggle", "click", "check"))
    wait_for(lambda: fresh(preset).getState().contains(pyatspi.STATE_CHECKED), 30, "':FIL2;#' checked", pump)
    action(senders[0], ("press", "click"))
    answer = "FIL2 OK : filtre n°2 activé\n"
    wait_for(lambda: "✅ Commande envoyée : :FIL2;#" in heard, 30, "status '✅ Commande envoyée : :FIL2;#' heard", pump)
    check(True, "status change heard: '✅ Commande envoyée : :FIL2;#'")
    wait_for(lambda: ">>> Commande envoyée : :FIL2;#\n" + answer in log_content(), 30,
             "the preset's line and the board's answer in the log's text", pump)
    check(True, "log text: '>>> Commande envoyée : :FIL2;#' then the answer 'FIL2 OK : filtre n°2 activé'")
    check(window.ask("received", "received") == ":FIL2;#", "the board received ':FIL2;#'")

    # --- Find in the log: the bar's controls by their labels, the result heard, the match read as the selection.
    find_entry = one("text", "Rechercher :")

    def showing(node):
        return fresh(node).getState().contains(pyatspi.STATE_SHOWING)

    check(not showing(find_entry), "find entry 'Rechercher :' hidden before Ctrl+F")
    window.tell("keys Ctrl+F")
    # With no window manager the window is not active, so the focus is not
    # checked here (test_find_in_log does).
    wait_for(lambda: showing(find_entry), 30, "the find entry shown", pump)
    check(True, "Ctrl+F shows the find entry")
    targets = [target.name for relation in find_entry.getRelationSet()
               if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
               for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
    check("Rechercher :" in targets, f"find entry labelled by 'Rechercher :' (labelled by {targets})")
    for name in ("Précédent", "Suivant", "Fermer"):
        one("push button", name)
    check(True, "push buttons 'Précédent', 'Suivant', 'Fermer'")

    def selected_text():
        fresh(log)
        if log_text.getNSelections() < 1:
            return None
        start, end = log_text.getSelection(0)
        return log_text.getText(start, end)

    check(find_entry.queryEditableText().setTextContents("FILTRE N°2"), "search text typed through Editable Text")
    wait_for(lambda: "1 sur 1" in heard, 30, "result '1 sur 1' heard", pump)
    check(True, "result change heard: '1 sur 1'")
    wait_for(lambda: selected_text() == "filtre n°2", 30, "the match as the log's selection", pump)
    check(True, "log's selection read: 'filtre n°2'")
    start, end = log_text.getSelection(0)
    check(fresh(log).queryText().caretOffset == end, f"log's caret at the match's end ({end})")
    check(find_entry.queryEditableText().setTextContents("introuvable ¤"), "a text the log does not hold")
    wait_for(lambda: "Aucun résultat" in heard, 30, "result 'Aucun résultat' heard", pump)
    check(True, "result change heard: 'Aucun résultat'")
    wait_for(lambda: selected_text() is None, 30, "the old match no longer selected", pump)
    check(True, "the old match is no longer the log's selection")
    check(find_entry.queryEditableText().setTextContents("FILTRE N°2"), "the search text typed again")
    wait_for(lambda: selected_text() == "filtre n°2", 30, "the match selected again", pump)
    check(True, "the match is the log's selection again")
    action(one("push button", "Fermer"), ("press", "click"))
    wait_for(lambda: not showing(find_entry), 30, "the find bar hidden", pump)
    check(True, "'Fermer' hides the find bar")
    check(selected_text() == "filtre n°2", "the match is still the log's selection")

    def last_line():
        fresh(log)
        end = log_text.characterCount
        found = log_text.getTextAtOffset(end - 2, pyatspi.TEXT_BOUNDARY_LINE_START)
        return found[0] if isinstance(found, (tuple, list)) else found.content

    started = time.monotonic()
    small = last_line()
    small_seconds = time.monotonic() - started
    check(small.rstrip("\n") == answer.rstrip("\n"), f"last line of the small log: '{small.rstrip()}'")

    # --- The selected match holds the view while the board speaks: the cue
    # says that lines came below, and pressed, takes the view to the end.
    cue = one("push button", "⬇ Nouvelles lignes")
    check(not showing(cue), "cue '⬇ Nouvelles lignes' hidden while nothing came below")
    for i in range(30):
        window.tell(f"say Ligne {i} pendant la lecture")
    wait_for(lambda: showing(cue), 30, "the cue shown", pump)
    check(True, "cue '⬇ Nouvelles lignes' shown once lines came below the held view")
    action(cue, ("press", "click"))
    wait_for(lambda: not showing(cue), 30, "the cue hidden once pressed", pump)
    check(True, "cue pressed: hidden, the log at its end")
    check(selected_text() == "filtre n°2", "the match still the log's selection")

    # --- A 10 MB log: its last line read at once.
    filled = int(window.ask("fill 10000000", "filled", timeout=300))
    # One "é" in each 80-byte line: 79 UTF-16 code units for 80 bytes of UTF-8.
    check(filled >= 10_000_000 * 79 // 80, f"10 MB in the log: {filled} UTF-16 code units")
    final = "Dernière ligne après 10 Mo : fin ✓"
    window.tell(f"say {final}")
    wait_for(lambda: final in last_line(), 60, "the board's last line at the end of the 10 MB log", pump)
    started = time.monotonic()
    line = last_line()
    seconds = time.monotonic() - started
    print(f"# last line read in {seconds * 1000:.1f} ms with 10 MB in the log, "
          f"{small_seconds * 1000:.1f} ms with a few lines", flush=True)
    check(line.rstrip("\n") == final, f"last line of the 10 MB log: '{line.rstrip()}'")
    check(seconds < 1.0, f"last line of the 10 MB log read in {seconds * 1000:.0f} ms (< 1 s)")

    pyatspi.Registry.deregisterEventListener(on_name_change, "object:property-change:accessible-name")
    action(one("push button", "Quitter"), ("press", "click"))
    try:
        window.process.wait(timeout=30)
    except subprocess.TimeoutExpired as error:
        raise Failure("the window did not end after 'Quitter'") from error
    check(window.process.returncode == 0, "'Quitter' pressed through its action ends the program with status 0")


if __name__ == "__main__":
    sys.exit(main())
