// The baud rate as typed: Unicode blanks and digits, sign, single underscores.

#include "serial_link/baud_rate.h"

#include <QTest>

#include <limits>

// Each row of parse_data gives a text, whether it is accepted and the number expected. The test
// runs once for each row.
class TestBaudRate : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("value");
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        auto good = [](const char* name, const QString& text, qint64 value) {
            QTest::newRow(name) << text << true << value;
        };
        // The zero only fills the column: the value of a refused text is not compared.
        auto bad = [](const char* name, const QString& text) { QTest::newRow(name) << text << false << qint64(0); };

        good("plain", "115200", 115200);
        good("blanks around", "  115200 ", 115200);
        good("tab and line break around", "\t115200\n", 115200);
        // The blanks are a no-break space, an ideographic space and a paragraph separator, all
        // outside ASCII.
        good("unicode blanks around", QString::fromUtf8("\u00A0115200\u3000\u2029"), 115200);
        good("plus sign", "+115200", 115200);
        good("underscore", "115_200", 115200);
        good("underscores between each digit", "1_1_5_2_0_0", 115200);
        good("leading zeros", "000115200", 115200);
        good("fullwidth digits", QString::fromUtf8("１１５２００"), 115200);
        good("fullwidth with underscore", QString::fromUtf8("１１５_２００"), 115200);
        good("arabic-indic digits", QString::fromUtf8("١١٥٢٠٠"), 115200);
        // These digits lie above U+FFFF, so each takes two UTF-16 units, a surrogate pair, in the
        // QString.
        good("mathematical bold digits (U+1D7CE..)", QString::fromUtf8("𝟏𝟏𝟓𝟐𝟎𝟎"), 115200);
        good("mixed scripts", QString::fromUtf8("1１٥𝟐00"), 115200);
        // Zero and negative numbers parse too, so a value returned is not yet a usable rate.
        good("zero", "0", 0);
        good("negative", "-9600", -9600);
        good("largest 64-bit", "9223372036854775807", max);
        good("smallest 64-bit", "-9223372036854775808", min);
        // One more than the largest 64-bit number: the result is held at the limit, neither
        // refused nor wrapped to a negative number.
        good("too large saturates", "9223372036854775808", max);
        good("far too large saturates", "999999999999999999999999", max);
        good("far too small saturates", "-999999999999999999999999", min);

        bad("decimal point", "115200.0");
        bad("letters", "abc");
        bad("empty", "");
        bad("blanks only", "  \t ");
        bad("two underscores", "115__200");
        bad("leading underscore", "_115200");
        bad("trailing underscore", "115200_");
        bad("blank between digits", "115 200");
        bad("blank between sign and digits", "+ 115200");
        bad("sign alone", "-");
        bad("two signs", "+-115200");
        bad("U+001C is not white space", QString::fromUtf8("\u001C115200"));
        bad("zero width space is not white space", QString::fromUtf8("115200\u200B"));
        bad("fullwidth plus", QString::fromUtf8("＋115200"));
        bad("minus sign U+2212", QString::fromUtf8("\u2212115200"));
        // Superscript two and circled five have a digit value in Unicode without being decimal
        // digits, so going by digit value alone would accept them.
        bad("superscript digit", QString::fromUtf8("11520²"));
        bad("circled digit", QString::fromUtf8("11520⑤"));
        bad("hexadecimal", "0x1C200");
        bad("exponent", "1e5");
        // 0xD835 is the first half of the pairs that encode the bold digits above, here without a
        // second half.
        bad("lone surrogate", QString(QChar(0xD835)) + "115200");
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, value);
        // The view covers the QString's own UTF-16 units without a copy, so the text has to
        // outlive the call.
        const std::optional<std::int64_t> parsed = parse_baud_rate(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(qint64(*parsed), value);
    }
};

QTEST_GUILESS_MAIN(TestBaudRate)
#include "test_baud_rate.moc"
