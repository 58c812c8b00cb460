/*
 * Times writing a generated log to disk and feeding a live recording, and voids the whole run as
 * soon as a result is wrong. One entry point fills a store, then alternates plain writes from
 * memory with real saves, repeats the plain write on a second thread, and finally cancels saves
 * under way. The other drives a full window through identical drains, first without and then with
 * recording, and compares their CPU cost. Both share the event-loop wait and a temporary folder,
 * and each step must remove its file because the cancel check expects that folder to be empty.
 */
#include "bench/save_bench.h"

#include "bench/bench_support.h"
#include "bench/corpus.h"

#include "app/dialogs.h"
#include "app/log_model/log_model.h"
#include "app/log_save/log_recorder.h"
#include "app/log_save/save_job.h"
#include "app/log_saving.h"
#include "app/serial_sender_app.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Being noreturn, it can stand as the whole body of a function that must return a value, as the
// dialog overrides below do.
[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "norvika-bench-log: %s\n", qPrintable(what));
    std::exit(1);
}

// Runs the event loop, idle between events as the window's is, until `done` is true.
void spin_until(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // An end is noticed at the next 2 ms tick, so times taken after this wait can be late by about
    // that much. There is no time limit: `done` has to become true at some point.
    check.start(2);
    if (!done())
        loop.exec();
}

// `bytes` bytes from memory (a buffer of the corpus written again and again)
// to a new file, synced: the disk's own rate in this folder. Seconds.
double write_from_memory(const QString& path, const std::string& buffer, quint64 bytes)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail("ouverture de " + path + " : " + file.errorString());
    // The last piece is cut to what is left: 150 MiB from a 64 MiB buffer goes out as 64, 64 and
    // 22. The buffer must not be empty when bytes are asked for, or `left` would never shrink.
    for (quint64 left = bytes; left > 0;) {
        const qint64 piece = qint64(std::min<quint64>(left, buffer.size()));
        if (file.write(buffer.data(), piece) != piece)
            fail("écriture : " + file.errorString());
        left -= quint64(piece);
    }
    file.flush();
    ::fsync(file.handle());
    file.close();
    // Read after the sync and the close, so both count, but before the removal, which does not.
    const double seconds = clock.nsecsElapsed() / 1e9;
    QFile::remove(path);
    return seconds;
}

struct SaveRun {
    double seconds = 0;
    double worst_stall_ms = 0;
    double worst_busy_ms = 0;
    double start_ms = 0;
};

SaveRun save_once(const LogStore& store, const QString& path)
{
    StallMeter stalls;
    // The window's progress poll.
    QTimer poll;
    std::uint64_t seen = 0;
    std::unique_ptr<SaveJob> job;
    // The poll starts before the job exists, hence the null test; until then `seen` keeps its
    // value.
    QObject::connect(&poll, &QTimer::timeout, [&] { seen = job ? job->written() : seen; });
    poll.start(50);
    // Events already waiting are handled before the clock starts, so the save is not charged for
    // them.
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    job = std::make_unique<SaveJob>(store, path, real_log_files());
    SaveRun run;
    // Only the job's construction, which runs on the GUI thread before the event loop gets control
    // back.
    run.start_ms = clock.nsecsElapsed() / 1e6;
    spin_until([&] { return job->finished(); });
    run.seconds = clock.nsecsElapsed() / 1e9;
    // Up to the save's end: the checks below and removing the file are the bench's own.
    run.worst_stall_ms = stalls.worst_ms();
    run.worst_busy_ms = stalls.worst_busy_ms();
    // finished() says only that the job is over; end() tells a save from a failure or a cancel.
    if (job->end() != SaveJob::End::saved)
        fail("enregistrement : " + job->error());
    if (QFileInfo(path).size() != qint64(store.utf8_size()))
        fail("le fichier enregistré n'a pas la taille du journal");
    QFile::remove(path);
    return run;
}

// A benchmark has no operator: the save dialog answers with one path, any other box voids the run.
class BenchDialogs : public Dialogs {
public:
    explicit BenchDialogs(QString path) : path_(std::move(path)) {}
    void show_error(const QString& title, const QString& text) override { fail(title + ": " + text); }
    void show_warning(const QString& title, const QString& text) override { fail(title + ": " + text); }
    bool ask_yes_no(const QString& title, const QString& text) override { fail(title + ": " + text); }
    bool ask_ok_cancel(const QString& title, const QString& text) override { fail(title + ": " + text); }
    std::optional<QString> open_file(const QString& title, const QStringList&) override { fail(title); }
    std::optional<QString> save_file(const QString&, const QStringList&, const QString&) override { return path_; }

private:
    QString path_;
};

// Takes its own copy to sort, so the caller's order is kept. The index is share times the count,
// rounded down: of 600 values, 0.5 reads index 300 and 0.99 index 594, while 1.0 is held to the
// last, 599. `values` must not be empty.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

}  // namespace

int bench_save(double gigabytes)
{
    const quint64 bytes = quint64(gigabytes * double(1ull << 30));
    QTemporaryDir dir(QDir::current().filePath("norvika-save-bench-XXXXXX"));
    if (!dir.isValid())
        fail("dossier temporaire impossible dans " + QDir::currentPath());
    std::fprintf(stderr, "save: %.2f GB of board text, files in %s\n", gigabytes, qPrintable(dir.path()));

    LogStore store;
    auto corpus = Corpus::make("board");
    std::string chunk;
    std::string buffer;
    while (store.utf8_size() < bytes) {
        chunk.clear();
        corpus->generate(chunk, 1 << 20);
        // Only about the first 64 MiB are kept for the plain write, which repeats them, so memory
        // does not grow with a second full copy of the log.
        if (buffer.size() < (64u << 20))
            buffer += chunk;
        store.append(QString::fromUtf8(chunk.data(), qsizetype(chunk.size())));
    }
    // Compression still under way would otherwise compete with the first timings.
    store.wait_for_compressor();
    // The loop stops at or past the target, so both kinds of write use the store's real size
    // rather than `bytes`.
    const quint64 size = store.utf8_size();

    // Taken in turn, twice, so that neither has the disk's cache to itself; the better of each.
    double memory_s = 1e9;
    SaveRun best;
    // Larger than any real time, so the first round always replaces it.
    best.seconds = 1e9;
    double worst_stall = 0;
    double worst_busy = 0;
    double start_ms = 0;
    for (int round = 0; round < 2; ++round) {
        memory_s = std::min(memory_s, write_from_memory(dir.filePath("memoire.txt"), buffer, size));
        const SaveRun run = save_once(store, dir.filePath("journal.txt"));
        if (run.seconds < best.seconds)
            best = run;
        // Speed keeps the better round, but stalls and start time keep the worse one.
        worst_stall = std::max(worst_stall, run.worst_stall_ms);
        worst_busy = std::max(worst_busy, run.worst_busy_ms);
        start_ms = std::max(start_ms, run.start_ms);
    }
    // Millions of bytes here, though the argument counts in 2^30: 1 GB asked for is about 1073.7
    // MB, or 536.9 MB/s if written in 2 s.
    const double mb = double(size) / 1e6;
    print("save_from_memory_mb_per_s", mb / memory_s, "MB/s");
    print("save_log_mb_per_s", mb / best.seconds, "MB/s");
    // Above 1 the save beat the plain write; 3 s from memory against 4 s for the save gives 0.75.
    print("save_vs_from_memory", memory_s / best.seconds, "x");
    print("save_start_ms", start_ms, "ms");
    print("save_largest_gui_stall", worst_stall, "ms");
    print("save_largest_gui_busy", worst_busy, "ms");

    // The same bytes written from memory by a thread of their own, the GUI
    // thread idle: what the disk alone does to the window's ticks, to read
    // the save's stall against.
    {
        std::atomic<bool> written = false;
        StallMeter stalls;
        std::thread writer([&] {
            write_from_memory(dir.filePath("memoire.txt"), buffer, size);
            // Set last, once the file is removed, so the join that follows the wait has almost
            // nothing left to wait for.
            written = true;
        });
        spin_until([&] { return written.load(); });
        writer.join();
        print("save_disk_alone_largest_gui_stall", stalls.worst_ms(), "ms");
        print("save_disk_alone_largest_gui_busy", stalls.worst_busy_ms(), "ms");
    }

    // Cancelled a moment after it started: from cancel() to the job's end,
    // its temporary file gone.
    double worst_cancel_ms = 0;
    for (int round = 0; round < 5; ++round) {
        const QString path = dir.filePath("annule.txt");
        SaveJob job(store, path, real_log_files());
        // Cancels after 200, 300, 400, 500 and 600 ms, to catch the job at different points. The
        // log must be large enough to be still saving by then.
        QThread::msleep(200 + 100 * round);
        QElapsedTimer clock;
        clock.start();
        job.cancel();
        // No event loop runs here, so the job has to finish without help from the GUI thread.
        while (!job.finished())
            QThread::usleep(100);
        worst_cancel_ms = std::max(worst_cancel_ms, clock.nsecsElapsed() / 1e6);
        // Hidden files are listed too, so a leftover temporary file counts whatever its name.
        if (job.end() != SaveJob::End::cancelled || QFile::exists(path)
            || QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() != 0)
            fail("annulation : le dossier n'est pas vide");
    }
    print("save_cancel_honoured", worst_cancel_ms, "ms");
    return 0;
}

int bench_record(double mb_per_s)
{
    QTemporaryDir dir(QDir::current().filePath("norvika-record-bench-XXXXXX"));
    if (!dir.isValid())
        fail("dossier temporaire impossible dans " + QDir::currentPath());
    const QString path = dir.filePath("journal.txt");
    // What the reader posts at that rate: one chunk per 10 ms poll, ten per drain.
    const std::size_t chunk_bytes = std::size_t(mb_per_s * 1e6 / 100);
    // At 0.4 MB/s a chunk is 4000 bytes and a drain takes 40,000, or 100 ms of stream. The 600
    // drains stand for one minute of it but run back to back.
    constexpr int chunks_per_drain = 10;
    constexpr int drains = 600;
    auto corpus = Corpus::make("board");

    auto run = [&](bool recording) {
        auto* root = new QWidget;
        auto app = std::make_unique<SerialSenderApp>(root, Platform::production(),
                                                      std::make_shared<BenchDialogs>(path));
        if (recording) {
            app->log_saving()->record_action()->setChecked(true);
            // Checking the action first starts a save job; the recorder is looked for only once
            // that job is gone.
            spin_until([&] { return !app->log_saving()->job(); });
            if (!app->log_saving()->recorder())
                fail("l'enregistrement n'a pas commencé");
        }
        std::vector<double> costs;
        std::string chunk;
        for (int drain = 0; drain < drains; ++drain) {
            for (int i = 0; i < chunks_per_drain; ++i) {
                chunk.clear();
                corpus->generate(chunk, chunk_bytes);
                app->queue->put(chunk);
            }
            // Read after the chunks are generated and queued, so only the drain and the events it
            // causes are counted.
            const double before = thread_cpu_us();
            app->process_queue();
            // The hand-over to the recording's thread, queued by the drain, is part of its cost.
            QApplication::processEvents();
            costs.push_back((thread_cpu_us() - before) / 1e3);
        }
        if (recording) {
            // Taken before recording stops, as the reference for the file. The file is read right
            // after the action is unchecked, so stopping must leave it complete on return.
            const QByteArray log = app->log_model->text().toUtf8();
            app->log_saving()->record_action()->setChecked(false);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != log)
                fail("le fichier enregistré diffère du journal");
        }
        // The app was built on `root`, so it goes first.
        app.reset();
        delete root;
        return std::pair{percentile(costs, 0.5), percentile(costs, 0.99)};
    };
    std::fprintf(stderr, "record: %.2f MB/s, %zu-byte chunks, %d per drain, %d drains\n", mb_per_s, chunk_bytes,
                 chunks_per_drain, drains);
    const auto [without_median, without_p99] = run(false);
    const auto [with_median, with_p99] = run(true);
    print("record_drain_cpu_median_without", without_median, "ms");
    print("record_drain_cpu_median_with", with_median, "ms");
    print("record_drain_cpu_p99_without", without_p99, "ms");
    print("record_drain_cpu_p99_with", with_p99, "ms");
    // A difference between two medians, not the median of paired differences; noise can make it
    // negative.
    print("record_drain_added_median", with_median - without_median, "ms");
    print("record_drain_added_p99", with_p99 - without_p99, "ms");
    return 0;
}
