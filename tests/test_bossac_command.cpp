// The pure helpers of the programming command: the argument list for each
// bossac version, the version named by a help text, the log form, and the
// strict decoding of the tool's output.

#include "flashing/bossac_command.h"

#include <QTest>

using OptionalVersion = std::optional<QVersionNumber>;
// Lets the data columns carry a version that may be absent. An empty optional stands for a help
// text that names no usable version.
Q_DECLARE_METATYPE(OptionalVersion)

namespace {

// The version is on the second of three lines, so the search has to pass over other text to reach
// it.
const QString help_1_9_1 =
    "Usage: bossac [OPTION...] [FILE]\n"
    "Basic Open Source SAM-BA Application (BOSSA) Version 1.9.1\n"
    "Flash programmer for Atmel SAM devices.\n";

}  // namespace

// The helpers take values and return values, so the paths and ports named in the rows need not
// exist.
class TestBossacCommand : public QObject {
    Q_OBJECT

private slots:
    void programming_command_data()
    {
        QTest::addColumn<OptionalVersion>("version");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("expected");

        const QStringList head{"/opt/bossac", "-i", "-d", "-U", "-e", "-w", "-v"};
        const QStringList tail{"-b", "fw.bin", "-R", "--port=/dev/ttyACM0"};
        // The version decides on a single element, the offset between -v and -b. The rows put the
        // change at 1.9: 1.8.99 goes without it and 1.9 has it.
        const QStringList with_offset = head + QStringList{"--offset=0x2000"} + tail;
        // An unknown version gets the same list as the versions before 1.9.
        QTest::newRow("no version named") << OptionalVersion() << "fw.bin" << "/dev/ttyACM0" << head + tail;
        QTest::newRow("1.7.0") << OptionalVersion(QVersionNumber(1, 7, 0)) << "fw.bin" << "/dev/ttyACM0"
                               << head + tail;
        QTest::newRow("1.8.0") << OptionalVersion(QVersionNumber(1, 8, 0)) << "fw.bin" << "/dev/ttyACM0"
                               << head + tail;
        QTest::newRow("1.8.99") << OptionalVersion(QVersionNumber(1, 8, 99)) << "fw.bin" << "/dev/ttyACM0"
                                << head + tail;
        QTest::newRow("1.9") << OptionalVersion(QVersionNumber(1, 9)) << "fw.bin" << "/dev/ttyACM0" << with_offset;
        QTest::newRow("1.9.1") << OptionalVersion(QVersionNumber(1, 9, 1)) << "fw.bin" << "/dev/ttyACM0"
                               << with_offset;
        // Compared part by part, 1.10.0 comes after 1.9. Compared as text it would come before it
        // and lose the offset.
        QTest::newRow("1.10.0") << OptionalVersion(QVersionNumber(1, 10, 0)) << "fw.bin" << "/dev/ttyACM0"
                                << with_offset;
        QTest::newRow("2.0") << OptionalVersion(QVersionNumber(2, 0)) << "fw.bin" << "/dev/ttyACM0" << with_offset;
        // Each element is one argument, so the blanks need no quotes. The port's text is passed on
        // as given, even when it is a message and not a device.
        QTest::newRow("blanks stay in one element")
            << OptionalVersion() << "mes firmwares/v 2.bin" << "Aucun port trouvé"
            << head + QStringList{"-b", "mes firmwares/v 2.bin", "-R", "--port=Aucun port trouvé"};
    }

    void programming_command()
    {
        QFETCH(OptionalVersion, version);
        QFETCH(QString, firmware);
        QFETCH(QString, port);
        QFETCH(QStringList, expected);
        // The test has the function's name, so without the :: it would call itself.
        QCOMPARE(::programming_command("/opt/bossac", firmware, port, version), expected);
    }

    void parse_version_data()
    {
        QTest::addColumn<QString>("help");
        QTest::addColumn<OptionalVersion>("expected");

        QTest::newRow("1.9.1") << help_1_9_1 << OptionalVersion(QVersionNumber(1, 9, 1));
        QTest::newRow("1.7.0") << "Basic Open Source SAM-BA Application (BOSSA) Version 1.7.0\n"
                               << OptionalVersion(QVersionNumber(1, 7, 0));
        // Reading stops at the hyphen and gives a version of two parts, 1.8, not 1.8.0.
        QTest::newRow("1.8 with a build suffix")
            << "Basic Open Source SAM-BA Application (BOSSA) Version 1.8-arduino\n"
            << OptionalVersion(QVersionNumber(1, 8));
        QTest::newRow("CR LF line ends")
            << "Usage: bossac\r\nBasic Open Source SAM-BA Application (BOSSA) Version 1.10.2\r\n"
            << OptionalVersion(QVersionNumber(1, 10, 2));
        QTest::newRow("no version line") << "Usage: bossac [OPTION...] [FILE]\n" << OptionalVersion();
        // The word "Version" and a number are not enough: the line has to be the one that names
        // BOSSA.
        QTest::newRow("version of something else") << "Some other tool Version 3.1\n" << OptionalVersion();
        QTest::newRow("version without number")
            << "Basic Open Source SAM-BA Application (BOSSA) Version unknown\n" << OptionalVersion();
        QTest::newRow("empty") << QString() << OptionalVersion();
    }

    void parse_version()
    {
        QFETCH(QString, help);
        QFETCH(OptionalVersion, expected);
        QCOMPARE(parse_bossac_version(help), expected);
    }

    void log_form_is_unquoted()
    {
        const QStringList command{"bossac", "-b", "mes firmwares/v 2.bin", "--port=/dev/ttyACM0"};
        // The elements are joined by single blanks, so the blank inside the file name looks like a
        // separator. The result is for reading and cannot be split back into arguments.
        QCOMPARE(command_for_log(command), "bossac -b mes firmwares/v 2.bin --port=/dev/ttyACM0");
    }

    void decode_output_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("expected");

        // Empty output gives an empty text, which is not the same as the empty optional for output
        // that cannot be decoded.
        QTest::newRow("empty") << QByteArray() << true << QString();
        QTest::newRow("ascii") << QByteArray("Erase flash\n") << true << "Erase flash\n";
        QTest::newRow("accents") << QByteArray("Vérification réussie ✓\n") << true << "Vérification réussie ✓\n";
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << true << "a\nb\n";
        QTest::newRow("lone CR of a progress bar") << QByteArray("[==  ] 50%\r[====] 100%\n") << true
                                                   << "[==  ] 50%\n[====] 100%\n";
        // The first CR stands alone and the second belongs to the LF; each of the two becomes one
        // line feed.
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << true << "a\n\nb";
        QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbfok") << true << QChar(0xFEFF) + QString("ok");
        // One bad byte refuses the whole output, the readable part before it included.
        QTest::newRow("invalid byte") << QByteArray("ok \xff then") << false << QString();
        QTest::newRow("sequence cut at the end") << QByteArray("fin \xc3") << false << QString();
        // These two bytes are a longer spelling of the slash, which UTF-8 allows only as the
        // single byte 0x2F.
        QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << false << QString();
        // The bytes would give U+D800, half of a surrogate pair, which UTF-8 may not encode.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false << QString();
    }

    void decode_output()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        QFETCH(QString, expected);
        const std::optional<QString> text = decode_tool_output(bytes);
        QCOMPARE(text.has_value(), decodes);
        // Without a decoded text there is nothing to dereference, and the expected column is only
        // a filler.
        if (decodes)
            QCOMPARE(*text, expected);
    }
};

QTEST_GUILESS_MAIN(TestBossacCommand)
#include "test_bossac_command.moc"
