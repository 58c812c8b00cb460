// The termios serial layer against a real pseudo-terminal (Pty, of
// support/board_simulator.h): the master end stands for the board.

#include "serial_link/serial_connection.h"
#include "support/board_simulator.h"
#include "support/patience.h"

#include <QElapsedTimer>
#include <QTest>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The speed code meaning "the rate is the number in c_ispeed / c_ospeed".
constexpr speed_t kernel_other_rate = 0010000;

}  // namespace

// The kernel's own settings record with the rates as numbers, which
// <termios.h> does not declare (TCGETS2 refers to it by this name).
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

namespace {

QByteArray array_of(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string every_byte_value()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Reads through `conn` until `count` bytes came or the limit passed.
std::string read_until(SerialConnection& conn, std::size_t count)
{
    std::string bytes;
    QElapsedTimer timer;
    timer.start();
    while (bytes.size() < count && timer.elapsed() < wait_ms)
        bytes += conn.read(count - bytes.size());
    return bytes;
}

// A board that takes `bytes` every `every` from the line until told to stop.
class SlowReader {
public:
    SlowReader(Pty& pty, std::size_t bytes, std::chrono::milliseconds every)
        : thread_([this, &pty, bytes, every] {
              while (running_) {
                  taken_ += pty.take_at_most(bytes);
                  std::this_thread::sleep_for(every);
              }
          })
    {
    }
    ~SlowReader() { stop(); }
    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    std::size_t taken() const { return taken_; }

private:
    std::atomic<bool> running_ = true;
    std::atomic<std::size_t> taken_ = 0;
    std::thread thread_;
};

QString message_of(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const SerialError& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return QString();
}

}  // namespace

class TestSerialConnection : public QObject {
    Q_OBJECT

private slots:
    void transfers_bytes_both_ways_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("command") << QByteArray(":FIL2;#");
        QTest::newRow("every byte value, no translation") << array_of(every_byte_value());
        QTest::newRow("line endings and flow control characters") << QByteArray("a\r\nb\rc\n\x11\x13\x03\x04", 12);
        QTest::newRow("16 KiB") << array_of(std::string(16 * 1024, 'x') + every_byte_value());
    }
    void transfers_bytes_both_ways()
    {
        QFETCH(QByteArray, bytes);
        const std::string data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        Pty pty;
        const std::shared_ptr<SerialConnection> conn = SerialConnection::open(pty.path(), 115200);
        QVERIFY(conn->is_open());

        // The board drains while the host writes, as a real line would.
        std::string at_board;
        std::thread board([&] { at_board = pty.receive(data.size()); });
        conn->write(data);
        conn->flush();
        board.join();
        QCOMPARE(array_of(at_board), bytes);

        std::thread sender([&] { pty.send(data); });
        const std::string at_host = read_until(*conn, data.size());
        sender.join();
        QCOMPARE(array_of(at_host), bytes);
    }

    void read_returns_at_count_or_timeout_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("waits_whole_timeout");
        QTest::newRow("nothing arrives") << QByteArray() << 5 << 100 << QByteArray() << true;
        QTest::newRow("fewer than asked") << QByteArray("abc") << 10 << 100 << QByteArray("abc") << true;
        QTest::newRow("all asked for: no wait for the timeout")
            << QByteArray("abcdef") << 4 << 60000 << QByteArray("abcd") << false;
        QTest::newRow("zero asked") << QByteArray("abc") << 0 << 60000 << QByteArray() << false;
    }
    void read_returns_at_count_or_timeout()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, requested);
        QFETCH(int, timeout_ms);
        QFETCH(QByteArray, expected);
        QFETCH(bool, waits_whole_timeout);
        Pty pty;
        const auto conn = SerialConnection::open(pty.path(), 115200, std::chrono::milliseconds(timeout_ms));
        pty.send(sent.toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(conn->in_waiting(), std::size_t(sent.size()), wait_ms);

        QElapsedTimer timer;
        timer.start();
        const std::string got = conn->read(static_cast<std::size_t>(requested));
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(array_of(got), expected);
        if (waits_whole_timeout)
            QVERIFY2(elapsed >= timeout_ms, qPrintable(QString::number(elapsed)));
        else
            QVERIFY2(elapsed < timeout_ms / 2, qPrintable(QString::number(elapsed)));
    }

    void counts_waiting_bytes_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("a command") << 7;
        QTest::newRow("a thousand") << 1000;
    }
    void counts_waiting_bytes()
    {
        QFETCH(int, count);
        Pty pty;
        const auto conn = SerialConnection::open(pty.path(), 115200);
        QCOMPARE(conn->in_waiting(), std::size_t(0));
        pty.send(std::string(static_cast<std::size_t>(count), 'z'));
        QTRY_COMPARE_WITH_TIMEOUT(conn->in_waiting(), std::size_t(count), wait_ms);
        QCOMPARE(conn->read(static_cast<std::size_t>(count)).size(), std::size_t(count));
        QCOMPARE(conn->in_waiting(), std::size_t(0));
    }

    // Standard rates go through the Bxxx codes and show in the terminal's
    // settings; others go through the kernel's arbitrary-rate call.
    void opens_at_rate_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<int>("speed_code");
        QTest::newRow("115200") << qint64(115200) << int(B115200);
        QTest::newRow("1200") << qint64(1200) << int(B1200);
        QTest::newRow("9600") << qint64(9600) << int(B9600);
        QTest::newRow("4000000") << qint64(4000000) << int(B4000000);
        QTest::newRow("250000") << qint64(250000) << int(kernel_other_rate);
        QTest::newRow("31250") << qint64(31250) << int(kernel_other_rate);
        QTest::newRow("largest 32-bit rate") << qint64(4294967295) << int(kernel_other_rate);
    }
    void opens_at_rate()
    {
        QFETCH(qint64, rate);
        QFETCH(int, speed_code);
        Pty pty;
        const auto conn = SerialConnection::open(pty.path(), rate);
        QVERIFY(conn->is_open());

        termios settings{};
        QCOMPARE(tcgetattr(pty.slave(), &settings), 0);
        QCOMPARE(int(cfgetospeed(&settings)), speed_code);
        QCOMPARE(int(cfgetispeed(&settings)), speed_code);
        termios2 rates{};
        QCOMPARE(ioctl(pty.slave(), TCGETS2, &rates), 0);
        QCOMPARE(qint64(rates.c_ospeed), rate);
        QCOMPARE(qint64(rates.c_ispeed), rate);
        // Raw 8N1, no flow control, receiver on, modem lines ignored.
        QCOMPARE(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        QCOMPARE(settings.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        QCOMPARE(settings.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));
        QCOMPARE(settings.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        QCOMPARE(settings.c_oflag & OPOST, tcflag_t(0));
    }

    void refuses_rate_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-1);
        QTest::newRow("2^40") << (qint64(1) << 40);
        QTest::newRow("just beyond 32 bits") << (qint64(1) << 32);
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min();
    }
    void refuses_rate()
    {
        QFETCH(qint64, rate);
        Pty pty;
        QCOMPARE(message_of([&] { SerialConnection::open(pty.path(), rate); }),
                 QString::fromLocal8Bit(std::strerror(EINVAL)));
        // The refused open leaves the port free for the next one.
        QVERIFY(SerialConnection::open(pty.path(), 115200)->is_open());
    }

    void open_failure_carries_system_message_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::newRow("missing device") << QString("/dev/ttyNORVIKA-missing") << ENOENT;
        QTest::newRow("not a terminal") << QString("/dev/null") << ENOTTY;
        QTest::newRow("a directory") << QString("/dev") << EISDIR;
        QTest::newRow("placeholder name") << QString("Aucun port trouvé") << ENOENT;
    }
    void open_failure_carries_system_message()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        QCOMPARE(message_of([&] { SerialConnection::open(path.toStdString(), 115200); }),
                 QString::fromLocal8Bit(std::strerror(error)));
    }

    void operations_after_close_fail_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("in_waiting") << QString("in_waiting");
        QTest::newRow("read") << QString("read");
        QTest::newRow("write") << QString("write");
        QTest::newRow("flush") << QString("flush");
    }
    void operations_after_close_fail()
    {
        QFETCH(QString, operation);
        Pty first;
        const auto conn = SerialConnection::open(first.path(), 115200);
        conn->close();
        QVERIFY(!conn->is_open());
        conn->close();  // a second close does nothing

        // A new port most likely gets the released descriptor number: the
        // closed connection must not reach it.
        Pty second;
        const auto other = SerialConnection::open(second.path(), 115200);
        second.send("for the new connection");
        QTRY_VERIFY_WITH_TIMEOUT(other->in_waiting() > 0, wait_ms);

        const QString message = message_of([&] {
            if (operation == "in_waiting")
                conn->in_waiting();
            else if (operation == "read")
                conn->read(4);
            else if (operation == "write")
                conn->write("stray");
            else
                conn->flush();
        });
        QVERIFY2(!message.isEmpty(), "no SerialError");
        QCOMPARE(array_of(read_until(*other, 22)), QByteArray("for the new connection"));
        std::string stray;
        QVERIFY(!second.take_available(stray));
    }

    // The board is unplugged: the reader's next access fails instead of
    // reporting an empty line forever.
    void vanished_peer_fails_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("in_waiting") << QString("in_waiting");
        QTest::newRow("read") << QString("read");
        QTest::newRow("write") << QString("write");
    }
    void vanished_peer_fails()
    {
        QFETCH(QString, operation);
        Pty pty;
        const auto conn = SerialConnection::open(pty.path(), 115200);
        pty.close_master();
        QElapsedTimer timer;
        timer.start();
        const QString message = message_of([&] {
            if (operation == "in_waiting")
                conn->in_waiting();
            else if (operation == "read")
                conn->read(16);
            else
                conn->write("anyone there?");
        });
        QCOMPARE(message, QString::fromLocal8Bit(std::strerror(EIO)));
        QVERIFY2(timer.elapsed() < wait_ms, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(conn->is_open());  // failed, not closed: the owner closes it
    }

    // A board that stops reading cannot hold a send: once the line has taken
    // nothing for 2 s the send fails, and what the line had not passed on is
    // discarded, so it never reaches the board ahead of the next command.
    void send_to_board_that_stopped_reading_data()
    {
        QTest::addColumn<bool>("line_full_first");
        QTest::addColumn<int>("size");
        QTest::newRow("line full, then a command") << true << 7;
        // Its whole budget would be 47 s at 115200 bauds: the 2 s without
        // progress end it first.
        QTest::newRow("a command far longer than the line holds") << false << 256 * 1024;
    }
    void send_to_board_that_stopped_reading()
    {
        QFETCH(bool, line_full_first);
        QFETCH(int, size);
        Pty pty;
        const auto conn = SerialConnection::open(pty.path(), 115200);
        const std::size_t filled = line_full_first ? pty.fill_line() : 0;
        const std::string command(static_cast<std::size_t>(size), 'c');

        QElapsedTimer timer;
        timer.start();
        const QString message = message_of([&] {
            conn->write(command);
            conn->flush();
        });
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(message, QString("Write timed out: the device is not reading"));
        QVERIFY2(elapsed >= 2000 && elapsed < 20000, qPrintable(QString::number(elapsed)));
        QVERIFY(conn->is_open());

        // The board reads again: it gets at most what had already reached
        // its side, then the next command and nothing of the failed one's rest.
        const std::string before = pty.drain();
        if (line_full_first)
            QVERIFY2(before.size() < filled, qPrintable(QString("%1 of %2").arg(before.size()).arg(filled)));
        else
            QVERIFY2(before.size() < command.size() && before.find_first_not_of('c') == std::string::npos,
                     qPrintable(QString::number(before.size())));
        conn->write(":FIL1;#");
        conn->flush();
        QCOMPARE(pty.drain(), std::string(":FIL1;#"));
    }

    // A board that takes 1 KB every 0.2 s from a full line. The send keeps
    // going while the line moves, within 2 s plus twice its bytes' line time
    // at the open rate; past that it fails even though the line still moves.
    void send_to_slow_board_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("goes_through");
        // The board takes about 5 KB a second, and the line room for a few
        // KB more: 16 KB need some 2 to 4 s, 64 KB some 10 s.
        QTest::newRow("16 KB at 9600 bauds: 36 s allowed") << qint64(9600) << 16 * 1024 << true;
        QTest::newRow("64 KB at 4000000 bauds: 2.33 s allowed") << qint64(4000000) << 64 * 1024 << false;
    }
    void send_to_slow_board()
    {
        QFETCH(qint64, rate);
        QFETCH(int, size);
        QFETCH(bool, goes_through);
        Pty pty;
        const auto conn = SerialConnection::open(pty.path(), rate);
        const std::size_t filled = pty.fill_line();
        const std::string command(static_cast<std::size_t>(size), 's');
        SlowReader board(pty, 1024, 200ms);

        QElapsedTimer timer;
        timer.start();
        const QString message = message_of([&] {
            conn->write(command);
            conn->flush();
        });
        const qint64 elapsed = timer.elapsed();
        board.stop();
        const std::size_t taken_during_send = board.taken();
        if (goes_through) {
            QCOMPARE(message, QString());
            QCOMPARE(pty.drain().size() + taken_during_send, filled + command.size());
        } else {
            QCOMPARE(message, QString("Write timed out: the device is not reading"));
            QVERIFY2(elapsed >= 2000 && elapsed < 10000, qPrintable(QString::number(elapsed)));
            // It failed on its whole budget: the line had kept moving.
            QVERIFY2(taken_during_send > 2048, qPrintable(QString::number(taken_during_send)));
        }
        qInfo("%lld bauds: %s after %lld ms, the board took %zu bytes meanwhile", qint64(rate),
              goes_through ? "sent" : "failed", elapsed, taken_during_send);
    }

    // A command goes out while the reader sits inside a long read.
    void writes_while_a_read_waits()
    {
        Pty pty;
        const auto conn = SerialConnection::open(pty.path(), 115200, 600s);
        std::atomic<bool> read_started = false;
        std::atomic<bool> read_done = false;
        std::string got;
        std::thread reader([&] {
            read_started = true;
            got = conn->read(5);
            read_done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(read_started.load(), wait_ms);
        std::atomic<bool> write_done = false;
        std::thread writer([&] {
            conn->write(":FIL1;#");
            conn->flush();
            write_done = true;
        });
        const bool wrote_during_read = QTest::qWaitFor([&] { return write_done.load(); }, wait_ms);
        const bool reader_still_waiting = !read_done.load();
        pty.send("reply");  // ends the read either way, so nothing hangs
        reader.join();
        writer.join();
        QVERIFY(wrote_during_read);
        QVERIFY(reader_still_waiting);
        QCOMPARE(pty.receive(7), std::string(":FIL1;#"));
        QCOMPARE(got, std::string("reply"));
    }

    // One thread reads, one writes, the board talks back, and the connection
    // is closed at a random moment; the run must be clean under
    // ThreadSanitizer and every thread must end with the closed-port error.
    void close_races_reader_and_writer()
    {
        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> passes_before_close(0, 12);
        for (int cycle = 0; cycle < 200; ++cycle) {
            Pty pty;
            const auto conn = SerialConnection::open(pty.path(), 115200, 20ms);
            std::atomic<bool> board_running = true;
            std::atomic<int> reads = 0;
            std::atomic<int> writes = 0;
            QString reader_error;
            QString writer_error;

            std::thread board([&] {
                std::string sink;
                while (board_running) {
                    pty.take_available(sink);
                    pty.offer("data");
                    sink.clear();
                    std::this_thread::yield();
                }
            });
            std::thread reader([&] {
                reader_error = message_of([&] {
                    for (;;) {
                        const std::size_t waiting = conn->in_waiting();
                        conn->read(waiting > 0 ? waiting : 8);
                        ++reads;
                    }
                });
            });
            std::thread writer([&] {
                writer_error = message_of([&] {
                    for (;;) {
                        conn->write(":FIL0;#");
                        if (writes % 4 == 0)
                            conn->flush();
                        ++writes;
                    }
                });
            });

            const int passes = passes_before_close(random);
            QTRY_VERIFY_WITH_TIMEOUT(reads >= passes && writes >= passes, wait_ms);
            conn->close();
            reader.join();
            writer.join();
            board_running = false;
            board.join();

            const QString closed = message_of([&] { conn->read(1); });
            QVERIFY(!closed.isEmpty());
            QCOMPARE(reader_error, closed);
            QCOMPARE(writer_error, closed);
        }
    }
};

QTEST_GUILESS_MAIN(TestSerialConnection)
#include "test_serial_connection.moc"
