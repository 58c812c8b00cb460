// The production window on a real X server (Xvfb), monitoring a
// pseudo-terminal that the benchmark feeds as fast as the window reads it:
// what a stream costs the program and the X server, and how long the window
// goes without answering.
//
//   norvika-bench-window stream [mib] [runs] [other...]
//
// `mib` MiB (20 by default) of 80-byte lines are written to the board's end
// of the line; the window, started as a process of its own on the xcb
// platform, has its port set and monitoring started by its button. Over the
// stream, from the first byte written to the last one in the log:
//  - the program's CPU time and the X server's, from /proc/PID/stat (and on
//    standard error, the program's per thread);
//  - the GUI thread's longest stretch between two polls of its event loop
//    (wall-clock), and its own CPU time in that stretch;
//  - with NORVIKA_BENCH_PING_MS=N, also the longest round trip of an X11
//    _NET_WM_PING sent to the window N ms after each answer, as a window
//    manager tests for a frozen window. Off by default: each ping wakes the
//    program and the X server, and at 10 ms they cost more CPU than the
//    stream's drawing does.
// Each figure is the median of `runs` runs (1 by default). With `other`, the
// path of this benchmark built from another tree, that build's window is run
// in turn with this one, on the same X server, and its figures come with
// `_other` in their names (`_other2`, ... for more of them): a change and the
// code before it, in one run.
//
//   norvika-bench-window drain MIB
//
// The window's drains without the reader, for callgrind (see drain_all).
//
//   norvika-bench-window window PORT BYTES
//
// The window side, started by the one above: prints "bench window ID" once
// shown, "bench monitoring" once monitoring, "bench done" once BYTES have
// reached the log after its start line, then "bench intact" or "bench
// differs" once the log is compared with what the board sent.

#include "app/serial_sender_app.h"
#include "app/startup.h"
#include "app/log_view/log_view.h"
#include "app/text_value.h"
#include "bench/bench_support.h"
#include "support/board_simulator.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <xcb/xcb.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The processes this side started (the X server, the window), ended by a failure.
std::vector<pid_t> started;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "norvika-bench-window: %s\n", what.c_str());
    for (pid_t pid : started)
        ::kill(pid, SIGKILL);
    std::exit(1);
}

// 80 bytes with the line break, numbered so that no two lines are alike:
// what a board that prints its readings sends.
std::string board_lines(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 80);
    char line[96];
    for (unsigned long n = 0; text.size() < bytes; ++n) {
        int length = std::snprintf(line, sizeof line, "%08lu t=21.5C v=3.30V etat=OK ", n);
        std::memset(line + length, '.', std::size_t(79 - length));
        line[79] = '\n';
        text.append(line, 80);
    }
    text.resize(bytes);
    return text;
}

// ---------------------------------------------------------------- the window's side

// The longest stretch of the GUI thread between two polls of its event loop:
// while it lasts, no input, paint or timer is seen to. Measured at glib's poll
// (Qt's event loop on Linux runs on glib's main context), so that it costs a
// clock reading per turn of the loop and nothing else; found at run time,
// since glib is Qt's own dependency, not this program's.
namespace loop_gaps {

using PollFunction = int (*)(void* fds, unsigned count, int timeout);
PollFunction real_poll = nullptr;
std::int64_t returned_ns = 0;
double returned_cpu_us = 0;
std::int64_t longest_ns = 0;
double longest_busy_us = 0;

std::int64_t now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int measured_poll(void* fds, unsigned count, int timeout)
{
    if (returned_ns > 0) {
        const std::int64_t gap = now_ns() - returned_ns;
        if (gap > longest_ns) {
            longest_ns = gap;
            longest_busy_us = thread_cpu_us() - returned_cpu_us;
        }
    }
    const int result = real_poll(fds, count, timeout);
    returned_ns = now_ns();
    returned_cpu_us = thread_cpu_us();
    return result;
}

bool install()
{
    using Context = void*;
    const auto default_context = reinterpret_cast<Context (*)()>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
    const auto get_poll = reinterpret_cast<PollFunction (*)(Context)>(dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
    const auto set_poll = reinterpret_cast<void (*)(Context, PollFunction)>(dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
    if (!default_context || !get_poll || !set_poll)
        return false;
    real_poll = get_poll(default_context());
    set_poll(default_context(), measured_poll);
    return real_poll != nullptr;
}

}  // namespace loop_gaps

// With NORVIKA_BENCH_PAINTS set, the window counts its widgets' paint events
// over the stream, and the pixels they cover, and prints them on standard error.
class PaintCounter : public QObject {
public:
    void print() const
    {
        for (const auto& [name, count] : counts_)
            std::fprintf(stderr, "paints %-48s %6lld events %10lld pixels\n", name.c_str(), count.first, count.second);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            QString name = QString::fromLatin1(watched->metaObject()->className());
            if (!watched->objectName().isEmpty())
                name += ' ' + watched->objectName();
            if (const QObject* parent = watched->parent())
                name += QStringLiteral(" in ") + QString::fromLatin1(parent->metaObject()->className());
            qint64 pixels = 0;
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(rect.width()) * rect.height();
            auto& count = counts_[name.toStdString()];
            ++count.first;
            count.second += pixels;
        }
        return false;
    }

private:
    std::map<std::string, std::pair<long long, long long>> counts_;
};

int window_side(int argc, char** argv)
{
    const QString port = QString::fromLocal8Bit(argv[2]);
    const qint64 bytes = std::atoll(argv[3]);
    QApplication application(argc, argv);
    set_up_application(application);
    QTranslator qt_french;
    install_qt_french(qt_french);
    QWidget* root = make_main_window(application);
    auto app = std::make_unique<SerialSenderApp>(root);
    root->show();
    while (!root->windowHandle() || !root->windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("bench window %llu\n", static_cast<unsigned long long>(root->winId()));
    std::fflush(stdout);

    app->port_var->set(port);
    app->monitor_btn->click();
    if (!app->monitoring->load())
        fail("monitoring did not start on " + port.toStdString());
    const QString start_text = app->text_area->text();
    const qint64 expected = start_text.size() + bytes;
    std::printf("bench monitoring\n");
    std::fflush(stdout);
    const bool gaps_measured = loop_gaps::install();
    PaintCounter paints;
    const bool count_paints = std::getenv("NORVIKA_BENCH_PAINTS") != nullptr;
    if (count_paints)
        application.installEventFilter(&paints);

    // Checked often enough that the end of the stream is seen within a drain.
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (app->text_area->length() < expected)
            return;
        check.stop();
        if (gaps_measured)
            std::printf("bench gap %.3f %.3f\n", loop_gaps::longest_ns / 1e6, loop_gaps::longest_busy_us / 1e3);
        std::printf("bench done\n");
        std::fflush(stdout);
        if (count_paints) {
            application.removeEventFilter(&paints);
            paints.print();
        }
        const bool intact = app->text_area->text() == start_text + QString::fromStdString(board_lines(bytes));
        std::printf("bench %s\n", intact ? "intact" : "differs");
        std::fflush(stdout);
    });
    check.start(50);
    // The benchmark closing the pipe ends the window; what it does on its way
    // out is not measured.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] { std::_Exit(0); });
    return application.exec();
}

// The drains alone, without the reader and its timing: `mib` MiB of board
// lines put in the window's queue as the reader puts them (chunks of what a
// pseudo-terminal holds, 4 KB less a little, cutting lines anywhere), ten
// chunks before each drain, and each drain's repaint let happen before the
// next. Deterministic, so that callgrind's counts of two builds compare:
//   valgrind --tool=callgrind --toggle-collect='*drain_all*' norvika-bench-window drain 4
// Prints the GUI thread's CPU time for the drains.
[[gnu::noinline]] void drain_all(SerialSenderApp& app, const std::string& stream)
{
    constexpr std::size_t chunk_bytes = 3900;
    constexpr int chunks_per_drain = 10;
    for (std::size_t at = 0; at < stream.size();) {
        for (int i = 0; i < chunks_per_drain && at < stream.size(); ++i, at += chunk_bytes)
            app.queue->put(stream.substr(at, chunk_bytes));
        while (!app.queue->empty())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The repaint that the drain asked for.
        QApplication::processEvents();
    }
}

int drain_side(int argc, char** argv)
{
    const std::size_t bytes = std::size_t(std::max(1, std::atoi(argv[2]))) * 1024 * 1024;
    QApplication application(argc, argv);
    set_up_application(application);
    QWidget* root = make_main_window(application);
    auto app = std::make_unique<SerialSenderApp>(root);
    root->show();
    while (!root->windowHandle() || !root->windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::string stream = board_lines(bytes);
    const qint64 expected = app->text_area->length() + qint64(bytes);
    const double cpu_before = thread_cpu_us();
    drain_all(*app, stream);
    const double cpu = thread_cpu_us() - cpu_before;
    if (app->text_area->length() != expected)
        fail("the log does not hold what was drained");
    print("window_drain_gui_cpu", cpu / 1e6, "s");
    std::_Exit(0);
}

// ---------------------------------------------------------------- the benchmark's side

// CPU time a process has used so far, all its threads, in seconds.
double process_cpu_s(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos)
        fail("cannot read /proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(after_name + 2));
    // From the state (field 3) to stime (field 15).
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stoull(field);
        else if (number == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU time of each thread of a process so far, by the thread's name, in seconds.
std::map<std::string, double> threads_cpu_s(pid_t pid)
{
    std::map<std::string, double> by_name;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/";
    if (DIR* dir = ::opendir(task.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream file(task + entry->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const std::size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            unsigned long long ticks = 0;
            for (int number = 3; number <= 15 && fields >> field; ++number)
                if (number >= 14)
                    ticks += std::stoull(field);
            // The GUI thread is the process's first; the reader is a thread of the same name.
            const std::string name = std::to_string(pid) == entry->d_name ? "GUI" : stat.substr(open + 1, close - open - 1);
            by_name[name] += double(ticks) / double(sysconf(_SC_CLK_TCK));
        }
        ::closedir(dir);
    }
    return by_name;
}

double load_average()
{
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct XServer {
    pid_t pid = -1;
    std::string display;

    XServer()
    {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            fail("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            // Its messages would keep a pipe on this benchmark's output open after it.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(pipe_fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        started.push_back(pid);
        ::close(pipe_fds[1]);
        char number[32] = {};
        std::size_t got = 0;
        while (got < sizeof number - 1) {
            const ssize_t count = ::read(pipe_fds[0], number + got, 1);
            if (count <= 0 || number[got] == '\n')
                break;
            ++got;
        }
        ::close(pipe_fds[0]);
        if (got == 0)
            fail("Xvfb did not start");
        display = ":" + std::string(number, got);
    }
    ~XServer()
    {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// Sends _NET_WM_PING to a window and hears its answers, as a window manager does.
class Pinger {
public:
    explicit Pinger(const std::string& display)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            fail("cannot connect to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        // The answer goes to the root window, to those who listen for its own
        // changes or its children's (Qt versions differ in which).
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~Pinger() { xcb_disconnect(connection_); }

    int fd() const { return xcb_get_file_descriptor(connection_); }

    void send(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols_;
        event.data.data32[0] = ping_;
        event.data.data32[1] = ++serial_;
        event.data.data32[2] = window;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
        sent_at_ = Clock::now();
        waiting_ = true;
    }

    // Reads what came; true when the answer to the last ping is among it.
    bool answered()
    {
        bool answer = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->data.data32[0] == ping_ && message->data.data32[1] == serial_ && waiting_)
                    answer = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_))
            fail("the X connection broke");
        if (answer) {
            waiting_ = false;
            longest_ = std::max(longest_, Clock::now() - sent_at_);
            ++answers_;
        }
        return answer;
    }

    bool waiting() const { return waiting_; }
    // The longest round trip so far, counting a ping still unanswered.
    double longest_ms() const
    {
        const Clock::duration open = waiting_ ? Clock::now() - sent_at_ : Clock::duration::zero();
        return std::chrono::duration<double, std::milli>(std::max(longest_, open)).count();
    }
    int answers() const { return answers_; }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!reply)
            fail(std::string("no atom ") + name);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t protocols_ = 0;
    xcb_atom_t ping_ = 0;
    uint32_t serial_ = 0;
    Clock::time_point sent_at_;
    Clock::duration longest_ = Clock::duration::zero();
    bool waiting_ = false;
    int answers_ = 0;
};

// The window's process, its standard output read line by line.
class WindowProcess {
public:
    WindowProcess(const std::string& program, const std::string& display, const Pty& board, std::size_t bytes)
    {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            fail("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(in[0], STDIN_FILENO);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            const std::string count = std::to_string(bytes);
            ::execl(program.c_str(), program.c_str(), "window", board.path().c_str(), count.c_str(),
                    static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        started.push_back(pid_);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~WindowProcess()
    {
        ::close(in_);
        ::close(out_);
        ::waitpid(pid_, nullptr, 0);
        started.erase(std::remove(started.begin(), started.end(), pid_), started.end());
    }

    pid_t pid() const { return pid_; }
    int fd() const { return out_; }

    // Reads what is there; the "bench ..." lines that it completes.
    std::vector<std::string> lines()
    {
        char buffer[4096];
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got <= 0)
            fail("the window ended");
        pending_.append(buffer, std::size_t(got));
        std::vector<std::string> found;
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // The window prints its port list too.
            if (line.rfind("bench ", 0) == 0)
                found.push_back(line.substr(6));
        }
        return found;
    }

    // Waits for the line that starts with `start`, lines read before it included; what follows it.
    std::string wait_for(const std::string& start, int limit_s)
    {
        const Clock::time_point give_up = Clock::now() + std::chrono::seconds(limit_s);
        for (;;) {
            while (!unread_.empty()) {
                const std::string line = unread_.front();
                unread_.erase(unread_.begin());
                if (line.rfind(start, 0) == 0)
                    return line.substr(start.size());
            }
            if (Clock::now() > give_up)
                fail("the window did not say \"" + start + "\"");
            pollfd readable{out_, POLLIN, 0};
            if (::poll(&readable, 1, 1000) > 0)
                unread_ = lines();
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string pending_;
    std::vector<std::string> unread_;
};

struct Run {
    double program_cpu_s = 0;
    double xserver_cpu_s = 0;
    // The GUI thread's longest stretch away from its event loop's poll, and
    // its own CPU time in it; the longest _NET_WM_PING round trip, if pinged.
    double longest_gap_ms = -1;
    double longest_gap_busy_ms = -1;
    double longest_ping_ms = 0;
    double throughput = 0;
    double load = 0;
    int pings = 0;
    // Where the program's CPU time went, thread by thread (by name).
    std::string threads;
};

// With NORVIKA_BENCH_PERF=FILE, `perf record` samples the window over the
// stream only (its start-up and the check after are left out) into FILE.
pid_t start_profiler(pid_t window)
{
    const char* file = std::getenv("NORVIKA_BENCH_PERF");
    if (!file || !*file)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string target = std::to_string(window);
        ::execlp("perf", "perf", "record", "-q", "-F", "2000", "-g", "-o", file, "-p", target.c_str(),
                 static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    // perf takes a moment to attach.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return pid;
}

void stop_profiler(pid_t profiler)
{
    if (profiler <= 0)
        return;
    ::kill(profiler, SIGINT);
    ::waitpid(profiler, nullptr, 0);
}

// Milliseconds between an answer and the next ping (NORVIKA_BENCH_PING_MS); 0, the default: none.
std::chrono::milliseconds ping_interval()
{
    const char* set = std::getenv("NORVIKA_BENCH_PING_MS");
    return std::chrono::milliseconds(set && *set ? std::atoi(set) : 0);
}

Run run_once(const std::string& program, const XServer& x, const std::string& stream)
{
    Pty board;
    WindowProcess window(program, x.display, board, stream.size());
    const auto id = xcb_window_t(std::stoul(window.wait_for("window ", 60)));
    window.wait_for("monitoring", 60);
    Pinger pinger(x.display);

    Run run;
    const double load_before = load_average();
    const double program_before = process_cpu_s(window.pid());
    const std::map<std::string, double> threads_before = threads_cpu_s(window.pid());
    const double x_before = process_cpu_s(x.pid);
    const pid_t profiler = start_profiler(window.pid());
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        try {
            board.send(stream);
        } catch (const std::exception& error) {
            fail(std::string("write to the board side: ") + error.what());
        }
    });

    const std::chrono::milliseconds interval = ping_interval();
    Clock::time_point next_ping = interval.count() > 0 ? Clock::now() : Clock::time_point::max();
    std::vector<std::string> said;
    const auto has_said = [&](const std::string& what) { return std::find(said.begin(), said.end(), what) != said.end(); };
    while (!has_said("done")) {
        if (!pinger.waiting() && interval.count() > 0 && Clock::now() >= next_ping)
            pinger.send(id);
        const auto wait = pinger.waiting() ? std::chrono::milliseconds(100)
                                           : std::chrono::duration_cast<std::chrono::milliseconds>(std::clamp(
                                                 next_ping - Clock::now(), Clock::duration::zero(),
                                                 Clock::duration(std::chrono::milliseconds(100))));
        pollfd watched[2] = {{window.fd(), POLLIN, 0}, {pinger.fd(), POLLIN, 0}};
        ::poll(watched, 2, int(wait.count()) + 1);
        if (pinger.answered())
            next_ping = Clock::now() + interval;
        if (watched[0].revents)
            for (std::string& line : window.lines())
                said.push_back(std::move(line));
        if (Clock::now() - start > std::chrono::minutes(10))
            fail("the stream did not reach the log in 10 minutes");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.program_cpu_s = process_cpu_s(window.pid()) - program_before;
    for (const auto& [name, cpu] : threads_cpu_s(window.pid())) {
        const auto before = threads_before.find(name);
        run.threads += name + " " + std::to_string(cpu - (before == threads_before.end() ? 0 : before->second)).substr(0, 4) + " s, ";
    }
    stop_profiler(profiler);
    run.xserver_cpu_s = process_cpu_s(x.pid) - x_before;
    run.longest_ping_ms = pinger.longest_ms();
    for (const std::string& line : said)
        if (line.rfind("gap ", 0) == 0)
            std::sscanf(line.c_str(), "gap %lf %lf", &run.longest_gap_ms, &run.longest_gap_busy_ms);
    run.pings = pinger.answers();
    run.throughput = double(stream.size()) / 1e6 / seconds;
    run.load = (load_before + load_average()) / 2;
    writer.join();
    if (!has_said("intact") && (has_said("differs") || window.wait_for("", 120) != "intact"))
        fail("the log differs from what the board sent");
    return run;
}

void report(const std::string& name, const std::vector<Run>& runs)
{
    auto figure = [&](auto member) {
        std::vector<double> values;
        for (const Run& run : runs)
            values.push_back(double(run.*member));
        return median(values);
    };
    print(name + "_program_cpu", figure(&Run::program_cpu_s), "s");
    print(name + "_xserver_cpu", figure(&Run::xserver_cpu_s), "s");
    print(name + "_longest_gui_gap", figure(&Run::longest_gap_ms), "ms");
    print(name + "_longest_gui_gap_busy", figure(&Run::longest_gap_busy_ms), "ms");
    if (ping_interval().count() > 0)
        print(name + "_longest_ping", figure(&Run::longest_ping_ms), "ms");
    print(name + "_throughput", figure(&Run::throughput), "MB/s");
    print(name + "_load_average", figure(&Run::load), "runnable");
}

void stream_bench(int mib, int runs, const std::vector<std::string>& programs)
{
    const std::string stream = board_lines(std::size_t(mib) * 1024 * 1024);
    XServer x;
    std::vector<std::vector<Run>> measured(programs.size());
    for (int i = 0; i < runs; ++i) {
        // In turn, so that a change in the machine's load falls on all.
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Run run = run_once(programs[p], x, stream);
            std::fprintf(stderr,
                         "%s: program %.2f s (%s), X server %.2f s, longest GUI gap %.1f ms (%.1f ms busy), "
                         "%d pings (longest %.1f ms), load %.1f\n",
                         programs[p].c_str(), run.program_cpu_s, run.threads.c_str(), run.xserver_cpu_s,
                         run.longest_gap_ms, run.longest_gap_busy_ms, run.pings, run.longest_ping_ms, run.load);
            measured[p].push_back(run);
        }
    }
    for (std::size_t p = 0; p < programs.size(); ++p)
        report(p == 0 ? "window_stream" : p == 1 ? "window_stream_other" : "window_stream_other" + std::to_string(p),
               measured[p]);
}

std::string own_path(const char* argv0)
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string(argv0);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "window" && argc == 4)
        return window_side(argc, argv);
    if (command == "drain" && argc == 3)
        return drain_side(argc, argv);
    if (command == "stream") {
        signal(SIGPIPE, SIG_IGN);
        const int mib = argc > 2 ? std::atoi(argv[2]) : 20;
        const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
        std::vector<std::string> programs{own_path(argv[0])};
        for (int i = 4; i < argc; ++i)
            programs.push_back(argv[i]);
        stream_bench(std::max(1, mib), std::max(1, runs), programs);
        return 0;
    }
    std::fprintf(stderr, "usage: norvika-bench-window stream [mib] [runs] [other builds' norvika-bench-window...]\n"
                         "       norvika-bench-window drain mib\n");
    return 2;
}
