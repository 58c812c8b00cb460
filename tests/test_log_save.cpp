// The log written to files below the window: the writer over a snapshot's
// pages, a save on its thread (replacing its destination only when complete),
// and a recording appending what follows, with failures injected through the
// file seam and real ones from the file system.

#include "app/log_save/line_time_prefix.h"
#include "app/log_save/log_file.h"
#include "app/log_save/log_recorder.h"
#include "app/log_save/log_writer.h"
#include "app/log_save/save_job.h"
#include "app/log_store/log_store.h"

#include "support/log_store_check.h"
#include "support/patience.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <map>
#include <string>

#include <sys/resource.h>

namespace {

// Everything written, kept in memory; fails the write that would pass `fail_after` bytes.
class MemoryFile : public LogFile {
public:
    // Holds a reference, so the test owns the string and can read it while the file is still in
    // use. The default limit, the largest size there is, lets every write through.
    explicit MemoryFile(std::string& bytes, std::size_t fail_after = std::string::npos)
        : bytes_(bytes), fail_after_(fail_after) {}
    bool write(std::string_view bytes) override
    {
        // The limit counts what the string already held. A write that would pass it adds nothing,
        // not even the part that fits.
        if (bytes_.size() + bytes.size() > fail_after_)
            return false;
        bytes_.append(bytes);
        return true;
    }
    bool finish() override { return true; }
    QString error() const override { return QStringLiteral("Aucune place"); }

private:
    std::string& bytes_;
    std::size_t fail_after_;
};

// The real file, with a failure put in at one step: the open, the n-th write,
// or the finish.
struct Faults {
    bool fail_open = false;
    // Writes are numbered from 0, so -1 matches none.
    int fail_write = -1;
    bool fail_finish = false;
    // Called before each write, with its number.
    std::function<void(int)> before_write;
};

// The one text for all injected failures, so a test can tell it from a message of the system.
const QString injected_error = QStringLiteral("Erreur d'entrée/sortie injectée");

// Wraps the file a real opener gave and lets calls through to it unless a fault is set for them.
// What was written before the failure went to a real file, so a test can see what is left in the
// folder.
class FaultyFile : public LogFile {
public:
    FaultyFile(std::unique_ptr<LogFile> real, const Faults& faults) : real_(std::move(real)), faults_(faults) {}
    bool write(std::string_view bytes) override
    {
        // Counted before the fault is looked up, so the number given to before_write is the one
        // that fail_write names.
        const int write = writes_++;
        if (faults_.before_write)
            faults_.before_write(write);
        // A write chosen to fail never reaches the real file, since the comparison comes first.
        return write != faults_.fail_write && real_->write(bytes);
    }
    bool finish() override { return !faults_.fail_finish && real_->finish(); }
    QString error() const override { return injected_error; }

private:
    std::unique_ptr<LogFile> real_;
    Faults faults_;
    int writes_ = 0;
};

LogFileOpener faulty_files(const Faults& faults)
{
    // Copies the faults, so the opener and its files keep the ones set here whatever the caller
    // changes later. A before_write that captures by reference still works on the caller's
    // variables.
    return [faults](const QString& path, LogFile::Mode mode, QString* error) -> std::unique_ptr<LogFile> {
        if (faults.fail_open) {
            *error = injected_error;
            return nullptr;
        }
        std::unique_ptr<LogFile> real = real_log_files()(path, mode, error);
        if (!real)
            return nullptr;
        return std::make_unique<FaultyFile>(std::move(real), faults);
    };
}

// An older file of that name, which a failed or cancelled save must leave intact.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a text of its own, so that a comparison tells it from an
// empty file.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<absent>";
    return file.readAll();
}

// A log of random chunks in pages of `page_size` bytes, all compressed.
void fill(LogStore& store, std::uint64_t seed, int chunks)
{
    SeededSource source(seed);
    for (int i = 0; i < chunks; ++i)
        store.append(next_chunk(source));
    store.wait_for_compressor();
}

LogStore::Setup small_pages(qsizetype page_size)
{
    LogStore::Setup setup;
    setup.page_size = page_size;
    setup.hot_pages = 1;
    return setup;
}

// The prefix a test gives: the line's first byte, so that each line's is its own.
void byte_prefix(std::uint64_t line_start, std::string& out)
{
    // Added to what out already holds, never in place of it: the line at byte 3 adds "[3] ".
    out += '[';
    out += std::to_string(line_start);
    out += "] ";
}

// What `log` becomes with byte_prefix() before each line starting in [from, end).
QByteArray prefixed(const QByteArray& log, qsizetype from, bool line_start)
{
    QByteArray out;
    for (qsizetype at = from; at < log.size(); ++at) {
        // Only the byte at from goes by line_start; after it a line starts behind each break. From
        // 1 with false, "un\ndeux" gives "n\n[3] deux": numbers count from the start of the log. A
        // log that ends in a break gets no prefix after it, as there is no byte to put it before.
        if (at == from ? line_start : log[at - 1] == '\n')
            out += "[" + QByteArray::number(at) + "] ";
        out += log[at];
    }
    return out;
}

std::unique_ptr<SaveJob> start_save(const LogStore& store, const QString& path, LogFileOpener open,
                                    LinePrefix prefix = nullptr)
{
    SaveJob::MakePrefix make_prefix;
    if (prefix)
        make_prefix = [prefix](const LogStore::Snapshot&) { return prefix; };
    // The job starts by itself when constructed: no test calls a start.
    return std::make_unique<SaveJob>(store, path, std::move(open), std::move(make_prefix));
}

bool wait_finished(const SaveJob& job)
{
    // Sleeps between looks without running an event loop, so the job must finish on its own
    // thread. The state is read once more on return, and a job that ends at the very deadline
    // still counts.
    QDeadlineTimer deadline(wait_ms);
    while (!job.finished() && !deadline.hasExpired())
        QThread::msleep(1);
    return job.finished();
}

// Files of a folder: after a failure or a cancel, nothing but what was there.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A log appended with a time per chunk, and each line's time as the chunks
// gave it: the time of the chunk that brought the line's first byte.
struct TimedLog {
    LogStore store;
    // Keyed by the byte offset of each line's start in the UTF-8 text.
    std::map<quint64, LineTime> line_times;
    // Whether the last byte appended left a line unfinished; kept between chunks, as a line may
    // come in several.
    bool line_open = false;

    explicit TimedLog(const LogStore::Setup& setup) : store(setup) {}
    void append(const QString& chunk, LineTime time)
    {
        const QByteArray bytes = chunk.toUtf8();
        const quint64 first = store.utf8_size();
        store.append(chunk, time);
        for (qsizetype at = 0; at < bytes.size(); ++at) {
            // A line takes the time of the chunk with its first byte. "un\nde" at one time and
            // "ux\n" at another give both lines the first time, at 0 and 3; the second chunk
            // starts none.
            if (!line_open)
                line_times[first + quint64(at)] = time;
            line_open = bytes[at] != '\n';
        }
    }
};

std::string time_text(LineTime time)
{
    // In local time, with a blank at the end. The writer's format and with_times() both go through
    // here, so the time zone cancels out in the comparisons.
    return QDateTime::fromMSecsSinceEpoch(time).toString("yyyy-MM-dd HH:mm:ss.zzz ").toStdString();
}

// `log` from `from` with each line's time before it, as TimedLog kept them.
QByteArray with_times(const QByteArray& log, const std::map<quint64, LineTime>& times, qsizetype from = 0)
{
    QByteArray out;
    for (qsizetype at = from; at < log.size(); ++at) {
        // Looks at the byte before from itself, so it needs no line_start as prefixed() does. at()
        // throws when no time was kept for a line.
        if (at == 0 || log[at - 1] == '\n')
            out += QByteArray::fromStdString(time_text(times.at(quint64(at))));
        out += log[at];
    }
    return out;
}

}  // namespace

// The tests climb from the writer to the recording. LogWriter and add_prefixed() are checked in
// memory, SaveJob against a temporary folder whose whole content is compared, LogRecorder against
// the file growing after a save. The expected text is worked out apart from the code under test,
// by prefixed() and with_times() from the store's own text.
class TestLogSave : public QObject {
    Q_OBJECT
private slots:
    void writes_the_log_byte_for_byte_data()
    {
        QTest::addColumn<int>("page_size");
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<bool>("with_prefix");
        for (int page_size : {1, 97, 4096, 64 * 1024})
            for (quint64 seed : {1u, 7u, 2026u})
                for (bool with_prefix : {false, true})
                    QTest::addRow("pages of %d, seed %llu%s", page_size, seed, with_prefix ? ", prefixed" : "")
                        << page_size << seed << with_prefix;
    }
    // The whole log, and ranges of it starting anywhere (in a line, at a
    // page's cut), come out exactly, each line's prefix in its place.
    void writes_the_log_byte_for_byte()
    {
        QFETCH(int, page_size);
        QFETCH(quint64, seed);
        QFETCH(bool, with_prefix);
        LogStore store(small_pages(page_size));
        fill(store, seed, 300);
        const QByteArray log = store.text().toUtf8();
        // The two sizes agree, so an offset into log is also a byte offset in the store and its
        // pages.
        QCOMPARE(quint64(log.size()), store.utf8_size());
        const LogStore::Snapshot snapshot = store.snapshot();
        const LinePrefix prefix = with_prefix ? LinePrefix(byte_prefix) : LinePrefix();

        SeededSource picks(seed + 100);
        QList<qsizetype> starts = {0, log.size(), log.size() - 1};
        // Each side of the cut of at most 30 pages, spread over the log.
        const std::size_t step = std::max<std::size_t>(1, snapshot.pages.size() / 30);
        for (std::size_t page = 0; page < snapshot.pages.size(); page += step)
            starts << qsizetype(snapshot.pages[page]->span.first_byte)
                   << qsizetype(snapshot.pages[page]->span.first_byte) - 1;
        // A share of the log in 65536ths. It can fall inside a character, which bytes compared
        // with bytes allow.
        for (int i = 0; i < 20; ++i)
            starts << qsizetype(picks.below(65536)) * log.size() / 65536;
        for (qsizetype from : starts) {
            if (from < 0 || from > log.size())
                continue;
            const bool line_start = from == 0 || log[from - 1] == '\n';
            std::string written;
            MemoryFile file(written);
            // Counts bytes of the log, not those of prefixes: the check below expects log.size() -
            // from with a prefix too.
            std::atomic<std::uint64_t> done = 0;
            LogWriter writer(file, prefix, nullptr, &done);
            // Goes in as where to start and comes out as where the writing ended, both the byte
            // and whether a line starts there.
            WritePlace place{quint64(from), line_start};
            QCOMPARE(writer.write(snapshot, place, store.utf8_size()), LogWriter::End::written);
            const QByteArray expected = with_prefix ? prefixed(log, from, line_start) : log.mid(from);
            QVERIFY2(QByteArray::fromStdString(written) == expected, qPrintable(QString("from %1").arg(from)));
            QCOMPARE(place.byte, store.utf8_size());
            QCOMPARE(place.line_start, log.isEmpty() ? line_start : log.endsWith('\n'));
            QCOMPARE(done.load(), quint64(log.size() - from));
        }
    }

    // A recording's pieces, cut anywhere, prefix their lines as one text would.
    void prefixes_lines_across_pieces()
    {
        const std::string text = "un\ndeux\n\ntrois sans fin";
        // Both ends are cuts as well: an empty piece must add nothing, or [0] would come twice.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            // Carries over the cut where the text stands. With a cut at 3, just after the first
            // break, it alone tells the second piece to start with [3]; with one at 1, it keeps
            // the second from starting with a prefix.
            WritePlace place;
            std::string out;
            add_prefixed(std::string_view(text).substr(0, cut), byte_prefix, place, out);
            add_prefixed(std::string_view(text).substr(cut), byte_prefix, place, out);
            QCOMPARE(QByteArray::fromStdString(out), QByteArray("[0] un\n[3] deux\n[8] \n[9] trois sans fin"));
            QCOMPARE(place.byte, text.size());
            QVERIFY(!place.line_start);
        }
    }

    void saves_and_replaces_an_older_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.txt");
        QVERIFY(write_file(path, QByteArray(200000, 'x')));
        LogStore store(small_pages(1000));
        fill(store, 3, 200);
        auto job = start_save(store, path, real_log_files());
        QVERIFY(wait_finished(*job));
        QCOMPARE(job->end(), SaveJob::End::saved);
        QCOMPARE(read_file(path), store.text().toUtf8());
        // Nothing else may stay in the folder.
        QCOMPARE(entries(dir.path()), QStringList{"journal.txt"});
        QCOMPARE(job->written(), job->total());
        QCOMPARE(job->saved_to().byte, store.utf8_size());
    }

    // The save holds the log as it was when it started, whatever comes while
    // its thread takes the log in: the board goes on printing meanwhile.
    void appends_after_the_start_are_not_saved()
    {
        QTemporaryDir dir;
        // The appends race with the save's thread, so one round could pass by luck; each round has
        // its own seed and replaces the file of the last.
        for (int round = 0; round < 20; ++round) {
            const QString path = dir.filePath("journal.txt");
            LogStore store(small_pages(500));
            SeededSource source(round);
            for (int i = 0; i < 30; ++i)
                store.append(next_chunk(source));
            // Taken before the job is built: that is the text it must save, though some of its
            // pages may still wait to be compressed.
            const QByteArray at_start = store.text().toUtf8();
            auto job = start_save(store, path, real_log_files());
            for (int i = 0; i < 30; ++i)
                store.append(next_chunk(source));
            QVERIFY(wait_finished(*job));
            QCOMPARE(job->end(), SaveJob::End::saved);
            QCOMPARE(read_file(path), at_start);
            QCOMPARE(job->saved_to().byte, quint64(at_start.size()));
        }
    }

    void a_failure_leaves_the_older_file_data()
    {
        QTest::addColumn<bool>("fail_open");
        QTest::addColumn<int>("fail_write");
        QTest::addColumn<bool>("fail_finish");
        QTest::newRow("open") << true << -1 << false;
        QTest::newRow("first write") << false << 0 << false;
        QTest::newRow("a later write") << false << 5 << false;
        QTest::newRow("finish") << false << -1 << true;
    }
    void a_failure_leaves_the_older_file()
    {
        QFETCH(bool, fail_open);
        QFETCH(int, fail_write);
        QFETCH(bool, fail_finish);
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.txt");
        QVERIFY(write_file(path, QByteArray("ancienne version\n")));
        LogStore store(small_pages(500));
        fill(store, 5, 200);
        // Enough pages for the write numbered 5, the sixth, to come at all.
        QVERIFY(store.page_count() > 6);
        Faults faults;
        faults.fail_open = fail_open;
        faults.fail_write = fail_write;
        faults.fail_finish = fail_finish;
        auto job = start_save(store, path, faulty_files(faults));
        QVERIFY(wait_finished(*job));
        QCOMPARE(job->end(), SaveJob::End::failed);
        QCOMPARE(job->error(), injected_error);
        QCOMPARE(read_file(path), QByteArray("ancienne version\n"));
        QCOMPARE(entries(dir.path()), QStringList{"journal.txt"});
    }

    // Cancelled while a page is being written: the save stops before the
    // next one and leaves the folder as it was.
    void a_cancel_leaves_the_older_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.txt");
        QVERIFY(write_file(path, QByteArray("ancienne version\n")));
        LogStore store(small_pages(500));
        fill(store, 9, 200);
        std::mutex mutex;
        std::condition_variable changed;
        int writing = -1;
        bool go_on = false;
        Faults faults;
        // Runs on the save's thread and holds it inside write 0, before the real write, until the
        // test lets go.
        faults.before_write = [&](int write) {
            std::unique_lock lock(mutex);
            writing = write;
            changed.notify_all();
            changed.wait(lock, [&] { return go_on; });
        };
        // Declared after all that before_write refers to, so it is destroyed before them.
        auto job = start_save(store, path, faulty_files(faults));
        bool first_write_began = false;
        {
            std::unique_lock lock(mutex);
            // Kept for later: a failed check here would return with the save still held and go_on
            // never set.
            first_write_began =
                changed.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return writing >= 0; });
            // Cancelled before go_on and under the lock, so the save cannot get past write 0
            // without the cancel being set.
            job->cancel();
            go_on = true;
            changed.notify_all();
        }
        QVERIFY(first_write_began);
        QVERIFY(wait_finished(*job));
        QCOMPARE(job->end(), SaveJob::End::cancelled);
        QCOMPARE(writing, 0);
        QCOMPARE(read_file(path), QByteArray("ancienne version\n"));
        QCOMPARE(entries(dir.path()), QStringList{"journal.txt"});
    }

    // Failures the file system makes itself, which hold for root too.
    void a_real_failure_says_why_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("error");
        QTest::newRow("a folder that is a file") << "fichier/journal.txt" << ENOTDIR;
        QTest::newRow("a folder that vanished") << "parti/journal.txt" << ENOENT;
    }
    void a_real_failure_says_why()
    {
        QFETCH(QString, where);
        QFETCH(int, error);
        QTemporaryDir dir;
        QFile file(dir.filePath("fichier"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QDir(dir.path()).mkdir("parti"));
        QVERIFY(QDir(dir.path()).rmdir("parti"));
        LogStore store;
        store.append("une ligne\n");
        auto job = start_save(store, dir.filePath(where), real_log_files());
        QVERIFY(wait_finished(*job));
        QCOMPARE(job->end(), SaveJob::End::failed);
        QVERIFY2(job->error().contains(QString::fromLocal8Bit(std::strerror(error))), qPrintable(job->error()));
        QCOMPARE(entries(dir.path()), QStringList{"fichier"});
    }

    // A file-size limit (SIGXFSZ ignored: the write fails with EFBIG), for
    // this process only while the save runs.
    void a_file_too_large_leaves_nothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.txt");
        QVERIFY(write_file(path, QByteArray("ancienne version\n")));
        LogStore store(small_pages(4096));
        fill(store, 11, 2000);
        // Well past the limit of 64 KiB set below, so the save has to run into it.
        QVERIFY(store.utf8_size() > 200 * 1024);

        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        // By default the signal ends the process; ignored, it leaves the write to fail.
        auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        // Only the soft limit is lowered. The hard one stays, so that the old value can be put
        // back without privileges.
        limited.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto job = start_save(store, path, real_log_files());
        // Not checked until the limit and the handler are back: a failed check returns, and would
        // leave them to the tests that follow.
        const bool finished = wait_finished(*job);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY(finished);
        QCOMPARE(job->end(), SaveJob::End::failed);
        QVERIFY2(job->error().contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(job->error()));
        QCOMPARE(read_file(path), QByteArray("ancienne version\n"));
        QCOMPARE(entries(dir.path()), QStringList{"journal.txt"});
    }

    void writes_each_line_time_data()
    {
        QTest::addColumn<int>("page_size");
        for (int page_size : {1, 200, 64 * 1024})
            QTest::addRow("pages of %d", page_size) << page_size;
    }
    // Random chunks with random times, a clock going back now and then:
    // the saved lines carry the times given, across page cuts, long lines
    // cut into blocks, and the recording after the save.
    void writes_each_line_time()
    {
        QFETCH(int, page_size);
        TimedLog log(small_pages(page_size));
        SeededSource source(page_size);
        LineTime clock = 1'797'000'000'000;
        auto next_time = [&] {
            // A step from -200 to 2799 ms, so about one time in fifteen is earlier than the one
            // before.
            clock += source.below(3000) - 200;
            return clock;
        };
        for (int i = 0; i < 200; ++i)
            log.append(next_chunk(source), next_time());
        log.store.wait_for_compressor();
        auto format = [](LineTime time) { return time_text(time); };

        std::string written;
        MemoryFile file(written);
        auto saved_times = std::make_shared<LineTimeSource>(log.store.snapshot());
        LogWriter writer(file, line_time_prefix(saved_times, format));
        // One place for the save and the recording: a line the save left unfinished goes on in the
        // recording without a second time.
        WritePlace place;
        QCOMPARE(writer.write(log.store.snapshot(), place, log.store.utf8_size()), LogWriter::End::written);
        QCOMPARE(QByteArray::fromStdString(written), with_times(log.store.text().toUtf8(), log.line_times));

        // What follows, with its lines' times handed over as a recording gets them.
        auto recorded_times = std::make_shared<LineTimeSource>(log.store.snapshot());
        LogWriter recording(file, line_time_prefix(recorded_times, format));
        for (int i = 0; i < 100; ++i) {
            const quint64 before = log.store.utf8_size();
            log.append(next_chunk(source), next_time());
            // The lines whose first byte came with this chunk. Their times are given before the
            // write, which needs them as it meets each line; a chunk inside a line gives none.
            for (auto line = log.line_times.lower_bound(before); line != log.line_times.end(); ++line)
                recorded_times->add(line->first, line->second);
            const QByteArray added = log.store.text().toUtf8().mid(qsizetype(before));
            QVERIFY(recording.write(std::string_view(added.constData(), std::size_t(added.size())), place));
        }
        QCOMPARE(QByteArray::fromStdString(written), with_times(log.store.text().toUtf8(), log.line_times));
    }

    void recording_appends_what_follows_data()
    {
        QTest::addColumn<bool>("with_prefix");
        QTest::newRow("text as it is") << false;
        QTest::newRow("prefixed lines") << true;
    }
    // From where a save ended: the gap since then first, then each piece
    // handed over; after each hand-over the file is the log from its start.
    void recording_appends_what_follows()
    {
        QFETCH(bool, with_prefix);
        const LinePrefix prefix = with_prefix ? LinePrefix(byte_prefix) : LinePrefix();
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.txt");
        LogStore store(small_pages(300));
        SeededSource source(17);
        for (int i = 0; i < 50; ++i)
            store.append(next_chunk(source));
        auto job = start_save(store, path, real_log_files(), prefix);
        QVERIFY(wait_finished(*job));
        QCOMPARE(job->end(), SaveJob::End::saved);
        // The gap: it is in the snapshot given to the recorder and after saved_to(), and no add()
        // brings it.
        for (int i = 0; i < 50; ++i)
            store.append(next_chunk(source));

        // Worked out anew at each call from the whole log, as it grows between the hand-overs.
        auto expected = [&] {
            const QByteArray log = store.text().toUtf8();
            return with_prefix ? prefixed(log, 0, true) : log;
        };
        int failures = 0;
        LogRecorder recorder(path, real_log_files(), prefix, job->saved_to(), store.snapshot(),
                             [&](const QString&) { ++failures; });
        for (int drain = 0; drain < 20; ++drain) {
            for (int i = 0; i < 5; ++i) {
                const QByteArray chunk = next_chunk(source).toUtf8();
                const quint64 before = store.utf8_size();
                store.append(QString::fromUtf8(chunk));
                // added ends with this turn of the loop, before flush(), so add() cannot go on
                // using the view.
                const QByteArray added = store.text().toUtf8().mid(qsizetype(before));
                recorder.add(std::string_view(added.constData(), std::size_t(added.size())));
            }
            recorder.flush();
            // The file is written in the recorder's own time, so it is read again until it matches
            // or the time is up.
            QTRY_COMPARE_WITH_TIMEOUT(read_file(path), expected(), wait_ms);
        }
        QCOMPARE(recorder.added_to().byte, store.utf8_size());
        recorder.stop();
        QCOMPARE(read_file(path), expected());
        QCOMPARE(failures, 0);
    }

    // A failing write stops the recording: told once, nothing written after.
    void recording_stops_at_a_failure()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.txt");
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::WriteOnly));
        saved.write("sauvé\n");
        saved.close();
        LogStore store;
        store.append("sauvé\n");
        Faults faults;
        // un is write 0, deux 1 and trois 2. The place given to the recorder is the store's end,
        // so there is no gap to take a number.
        faults.fail_write = 2;
        std::atomic<int> failures = 0;
        QString error;
        std::mutex mutex;
        LogRecorder recorder(path, faulty_files(faults), nullptr, WritePlace{store.utf8_size(), true},
                             store.snapshot(), [&](const QString& text) {
                                 std::lock_guard lock(mutex);
                                 error = text;
                                 ++failures;
                             });
        // One write per hand-over, each waited for: the third fails.
        for (const char* line : {"un\n", "deux\n"}) {
            // Waiting for each line keeps two from going out in one write, which would shift the
            // numbers.
            const QByteArray before = read_file(path);
            recorder.add(line);
            recorder.flush();
            QTRY_COMPARE_WITH_TIMEOUT(read_file(path), before + line, wait_ms);
        }
        recorder.add("trois\n");
        recorder.flush();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.failed(), wait_ms);
        // Handed over after the failure: it must be neither written nor told as a second failure.
        recorder.add("quatre\n");
        recorder.flush();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.failed(), wait_ms);
        recorder.stop();
        QCOMPARE(failures.load(), 1);
        QCOMPARE(error, injected_error);
        QCOMPARE(read_file(path), QByteArray("sauvé\nun\ndeux\n"));
    }

    void recording_into_a_vanished_folder_fails()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("clé"));
        const QString path = dir.filePath("clé/journal.txt");
        QVERIFY(QDir(dir.path()).rmdir("clé"));
        LogStore store;
        std::atomic<int> failures = 0;
        QString error;
        // Nothing is added and the log is empty, so it is the opening alone that fails.
        LogRecorder recorder(path, real_log_files(), nullptr, WritePlace{}, store.snapshot(),
                             [&](const QString& text) {
                                 error = text;
                                 ++failures;
                             });
        QTRY_VERIFY_WITH_TIMEOUT(recorder.failed(), wait_ms);
        recorder.stop();
        QCOMPARE(failures.load(), 1);
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestLogSave)
#include "test_log_save.moc"
