#pragma once
// What both benchmarks share: the `name value unit` line of a figure, the
// calling thread's CPU clock, the text a board sends, with line breaks and
// without, and the meter of the GUI thread's stalls.

#include <QChar>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <algorithm>

#include <cstdio>
#include <ctime>
#include <string>

inline void print(const char* name, double value, const char* unit)
{
    std::printf("%s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

inline void print(const std::string& name, double value, const char* unit)
{
    print(name.c_str(), value, unit);
}

// CPU time the calling thread has used, in microseconds: unlike wall-clock
// time it does not grow while the thread waits for a processor.
inline double thread_cpu_us()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e6 + double(used.tv_nsec) / 1e3;
}

// 80 characters with the line break, numbered so that no two lines are alike.
inline QString lines_text(qsizetype bytes, qint64 first_line = 0)
{
    QString text;
    text.reserve(bytes + 80);
    for (qint64 n = first_line; text.size() < bytes; ++n) {
        QString line = QString("ligne %1 : température 21,5 °C tension 3,30 V état OK ").arg(n, 8, 10, QChar('0'));
        line = line.leftJustified(79, QChar('.'), true);
        text += line;
        text += QChar('\n');
    }
    text.truncate(bytes);
    return text;
}

// Words and spaces, never a line break: what a board that prints progress or
// runs at the wrong baud rate produces.
inline QString no_break_text(qsizetype bytes, quint32 seed = 1)
{
    static const char* const words[] = {"0x3F", "progression", "....", "ACK", "mesure=1023", "ÿþ", "Ok", "#####"};
    QString text;
    text.reserve(bytes + 16);
    quint32 state = seed;
    while (text.size() < bytes) {
        state = state * 1664525u + 1013904223u;
        text += QString::fromUtf8(words[(state >> 16) % 8]);
        text += QChar(' ');
    }
    text.truncate(bytes);
    return text;
}

// The largest gap between ticks of a 5 ms timer: how long the GUI thread was
// kept from its event loop. On a loaded machine that gap also holds time the
// thread waited for a processor, so the CPU time the GUI thread itself used
// within a gap is kept too: that part is the program's own doing.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double cpu = thread_cpu_us();
            worst_ = std::max(worst_, now - last_);
            worst_busy_ = std::max(worst_busy_, cpu - last_cpu_);
            last_ = now;
            last_cpu_ = cpu;
        });
        clock_.start();
        last_cpu_ = thread_cpu_us();
        timer_.start();
    }
    double worst_ms() const { return worst_ / 1e6; }
    double worst_busy_ms() const { return worst_busy_ / 1e3; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
    double last_cpu_ = 0;
    double worst_busy_ = 0;
};
