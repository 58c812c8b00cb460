// UTF-8 decoding of what the board sends: one U+FFFD per maximal subpart,
// characters split across reads kept whole.

#include "serial_link/utf8_decoder.h"

#include <QProcess>
#include <QTest>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks decode_utf8 and Utf8Decoder on hand-written byte sequences, then on 5000 generated ones
// compared with Python's decoder. The function takes a whole input at once; the class takes it in
// pieces, holding back an incomplete tail between decode() calls until more bytes or finish()
// settle it. The decoders work on std::string and the tables on QByteArray, so two converters
// carry the bytes across by explicit length, which keeps zero bytes inside the data.
std::string bytes_of(const QByteArray& array)
{
    return std::string(array.constData(), static_cast<std::size_t>(array.size()));
}

QByteArray array_of(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// U+FFFD in its three UTF-8 bytes, joined as many times as a row expects replacements.
const QByteArray fffd = "\xEF\xBF\xBD";

// Byte strings that hit the edges of every range: mostly lead and
// continuation bytes around the boundaries, some ASCII.
std::vector<std::string> random_byte_strings(std::size_t count)
{
    // Neighbours on both sides of a limit: 7F and 80, C1 and C2, F4 and F5. 8F/90 and 9F/A0 matter
    // as second bytes, where E0, ED, F0 and F4 each accept a narrower range than other leads.
    static const unsigned char interesting[] = {
        0x00, 0x0A, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xA9, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3,
        0xDF, 0xE0, 0xE1, 0xE2, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    // A fixed seed gives the same strings on each run with the same standard library, so a failing
    // input can be met again.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof interesting) - 1);
    std::uniform_int_distribution<int> any_byte(0, 255);
    // About four bytes in five come from the table; evenly drawn bytes would seldom line up into
    // long or nearly complete sequences.
    std::bernoulli_distribution from_table(0.8);
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < count; ++i) {
        std::string bytes;
        // The length is drawn once, when the loop starts, and may be 0, so empty strings are among
        // the inputs.
        for (int n = length(random); n > 0; --n)
            bytes.push_back(static_cast<char>(from_table(random) ? interesting[pick(random)] : any_byte(random)));
        strings.push_back(std::move(bytes));
    }
    return strings;
}

}  // namespace

class TestUtf8Decoder : public QObject {
    Q_OBJECT

private slots:
    void whole_input_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ascii") << QByteArray("OK FIL0\n") << QByteArray("OK FIL0\n");
        QTest::newRow("accented") << QByteArray("caf\xC3\xA9") << QByteArray("caf\xC3\xA9");
        QTest::newRow("four-byte emoji") << QByteArray("\xF0\x9F\x94\x8D") << QByteArray("\xF0\x9F\x94\x8D");
        QTest::newRow("lone lead C3") << QByteArray("\xC3") << fffd;
        // E2 82 is a good start of a three-byte character, so the two bytes give one U+FFFD
        // together, and the 41 that breaks it is still decoded as "A".
        QTest::newRow("E2 82 41") << QByteArray("\xE2\x82\x41") << fffd + "A";
        // After ED only 80 to 9F may follow, so A0 does not extend it: ED, A0 and 80 are each
        // replaced alone.
        QTest::newRow("surrogate ED A0 80") << QByteArray("\xED\xA0\x80") << fffd + fffd + fffd;
        // The length 9 is given because the data starts with a zero byte, where a plain C string
        // would end at once.
        QTest::newRow("control characters")
            << QByteArray("\x00\x01\x1B[0m\r\n\x7F", 9) << QByteArray("\x00\x01\x1B[0m\r\n\x7F", 9);
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFx") << QByteArray("\xEF\xBB\xBFx");
        QTest::newRow("overlong C0 80") << QByteArray("\xC0\x80") << fffd + fffd;
        QTest::newRow("overlong E0 80 80") << QByteArray("\xE0\x80\x80") << fffd + fffd + fffd;
        // F4 takes at most 8F as its second byte, so 90 cannot join it and the four bytes give
        // four replacements.
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << fffd + fffd + fffd + fffd;
        QTest::newRow("F5 and FF") << QByteArray("\xF5\xFF") << fffd + fffd;
        QTest::newRow("lone continuation") << QByteArray("a\x80z") << "a" + fffd + "z";
        QTest::newRow("truncated four-byte then ASCII") << QByteArray("\xF0\x9F\x94\x41") << fffd + "A";
        QTest::newRow("truncated at end") << QByteArray("ok\xE2\x82") << "ok" + fffd;
    }
    void whole_input()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QCOMPARE(array_of(decode_utf8(bytes_of(bytes))), expected);
    }

    // Each row: the pieces as they arrive, what each decode gives, what the end gives.
    void streaming_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("outputs");
        QTest::addColumn<QByteArray>("at_end");
        QTest::newRow("é across two reads") << QList<QByteArray>{"caf\xC3", "\xA9 ok"}
                                           << QList<QByteArray>{"caf", "\xC3\xA9 ok"} << QByteArray();
        QTest::newRow("emoji one byte per read")
            << QList<QByteArray>{"\xF0", "\x9F", "\x94", "\x8D"}
            << QList<QByteArray>{"", "", "", "\xF0\x9F\x94\x8D"} << QByteArray();
        QTest::newRow("kept tail broken by next read") << QList<QByteArray>{"\xC3", "A"}
                                                       << QList<QByteArray>{"", fffd + "A"} << QByteArray();
        QTest::newRow("tail left at the end") << QList<QByteArray>{"x\xE2\x82"} << QList<QByteArray>{"x"}
                                              << fffd;
        // ED A0 can no longer become a character, so both replacements come out in the first read;
        // the 80 of the next read then stands alone.
        QTest::newRow("invalid end is not kept") << QList<QByteArray>{"\xED\xA0", "\x80"}
                                                 << QList<QByteArray>{fffd + fffd, fffd} << QByteArray();
    }
    void streaming()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, outputs);
        QFETCH(QByteArray, at_end);
        Utf8Decoder decoder;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            QCOMPARE(array_of(decoder.decode(bytes_of(pieces[i]))), outputs[i]);
            // The longest tail worth holding is a four-byte character lacking its last byte.
            QVERIFY(decoder.pending() <= 3);
        }
        // finish() turns a held tail into one U+FFFD, as for E2 82, and must leave the decoder
        // with nothing pending.
        QCOMPARE(array_of(decoder.finish()), at_end);
        QCOMPARE(decoder.pending(), std::size_t(0));
    }

    // Against Python's decoder, which follows the same practice, and: cutting
    // the input anywhere into two reads gives the same text as one read.
    void matches_python_and_split_anywhere()
    {
        const std::vector<std::string> inputs = random_byte_strings(5000);
        QByteArray batch;
        // Hex keeps one input per line even when its bytes include 0A, and an empty input still
        // takes a line, so answers match inputs by position.
        for (const std::string& bytes : inputs)
            batch += array_of(bytes).toHex() + "\n";

        QProcess python;
        python.start("python3", {"-c",
                                 "import sys\n"
                                 "for line in sys.stdin:\n"
                                 "    raw = bytes.fromhex(line.strip())\n"
                                 "    print(raw.decode('utf-8', 'replace').encode('utf-8').hex())\n"});
        // A machine where python3 does not start fails this test rather than skipping it.
        QVERIFY2(python.waitForStarted(30000), qPrintable(python.errorString()));
        python.write(batch);
        // Python's loop ends only at the end of its input; with the channel left open,
        // waitForFinished() would run into its timeout.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(120000));
        QCOMPARE(python.exitCode(), 0);
        const QList<QByteArray> expected = python.readAllStandardOutput().split('\n');
        // The output ends with a newline, so splitting it gives one empty item past the last
        // answer. The strict comparison ensures that expected[i] exists for each input.
        QVERIFY(expected.size() > static_cast<qsizetype>(inputs.size()));

        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string& bytes = inputs[i];
            const QByteArray want = QByteArray::fromHex(expected[static_cast<qsizetype>(i)]);
            QVERIFY2(array_of(decode_utf8(bytes)) == want, array_of(bytes).toHex().constData());
            // Cuts at 0 and at bytes.size() are included, where one of the two reads is empty.
            for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
                Utf8Decoder decoder;
                std::string text = decoder.decode(std::string_view(bytes).substr(0, cut));
                text += decoder.decode(std::string_view(bytes).substr(cut));
                text += decoder.finish();
                QVERIFY2(array_of(text) == want,
                         qPrintable(QString("%1 cut at %2").arg(array_of(bytes).toHex()).arg(cut)));
            }
        }
    }
};

// QProcess is used without any window, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestUtf8Decoder)
#include "test_utf8_decoder.moc"
