#pragma once
// What the benchmarks that drive the window through many cycles share: the
// event loop run until a condition holds, and a census of what the process
// holds (descriptors, threads, children, resident memory) to compare before
// and after. Linux only (/proc).

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include <unistd.h>

// Runs the event loop until `done` holds (checked every millisecond) or
// `limit_ms` passes; false on timeout.
inline bool run_until(const std::function<bool()>& done, int limit_ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(limit_ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Threads, but those of Qt's global pool (named "Thread (pooled)"), which Qt
// starts for work of its own and keeps idle for 30 s.
inline int count_own_threads()
{
    int threads = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && !comm.readAll().startsWith("Thread (pooled)"))
            ++threads;
    }
    return threads;
}

inline int count_entries(const char* dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Processes whose parent is this one.
inline int count_children()
{
    int children = 0;
    const QString self = QString::number(::getpid());
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file("/proc/self/task/" + task + "/children");
        if (file.open(QIODevice::ReadOnly))
            children += int(QString::fromLatin1(file.readAll()).split(' ', Qt::SkipEmptyParts).size());
    }
    return children;
}

inline double resident_mb()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}
