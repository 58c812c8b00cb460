// The values a plot reads from the board's lines, through the log model as
// the drain appends them: pairs and bare numbers, units, signs, exponents,
// what is no number, both decimal separators, the program's own lines, lines
// cut across appends, CR and CRLF, the series beyond the 32nd.

#include "app/log_model/log_model.h"
#include "app/plot_data/plot_data.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// One call to LogModel::append. The text may hold several lines or a piece of one, so a row of the
// table decides where the appends cut a line.
struct Append {
    QString text;
    LineSource source = LineSource::board;
};
using Appends = QList<Append>;

Append board(const QString& text)
{
    return {text, LineSource::board};
}

Append program(const QString& text)
{
    return {text, LineSource::program};
}

// Each value as "name=value", in the order the lines gave them.
QStringList values_of(const PlotData& data, const QList<PlotBatch>& batches)
{
    // QString::number gives at most six significant digits and no trailing zeros, so 21.50 reads
    // "21.5" and 1e3 reads "1000". A batch names its series by index, so `data` has to be the
    // object that emitted it.
    QStringList values;
    for (const PlotBatch& batch : batches)
        for (const PlotValue& value : batch.values)
            values << data.series().name(value.series) + "=" + QString::number(value.value);
    return values;
}

} // namespace

// QTest stores a column's values by metatype; these declarations let the table hold both types.
Q_DECLARE_METATYPE(Appends)
Q_DECLARE_METATYPE(DecimalSeparator)

class TestPlotValues : public QObject {
    Q_OBJECT

private slots:
    void values_of_the_boards_lines_data()
    {
        QTest::addColumn<Appends>("appends");
        QTest::addColumn<DecimalSeparator>("separator");
        QTest::addColumn<QStringList>("expected");
        const auto point = DecimalSeparator::point;
        const auto comma = DecimalSeparator::comma;

        QTest::newRow("pairs with ':'") << Appends{board("T:21.5,H:45\n")} << point << QStringList{"T=21.5", "H=45"};
        QTest::newRow("pairs with '=' and units")
            << Appends{board("T=21.50 °C H=45.00 %\n")} << point << QStringList{"T=21.5", "H=45"};
        QTest::newRow("blanks around the sign, tabs between")
            << Appends{board("Temp : 21.5\tHum= 40\n")} << point << QStringList{"Temp=21.5", "Hum=40"};
        // The comma ends 512; 1023 and 77 are dropped instead of becoming "valeur" series.
        QTest::newRow("a line with a pair gives only its pairs")
            << Appends{board("ADC=512,1023,77\n")} << point << QStringList{"ADC=512"};
        QTest::newRow("labels differ by case") << Appends{board("t=1 T=2\n")} << point << QStringList{"t=1", "T=2"};
        // 12 stands before a ':' but does not become the label of 30, and 30 is no bare value
        // either, since the line already has the pair "Heure".
        QTest::newRow("a number is no label") << Appends{board("Heure: 12:30\n")} << point << QStringList{"Heure=12"};
        QTest::newRow("a label in French") << Appends{board("température=19.5\n")} << point
                                           << QStringList{"température=19.5"};
        // "auto" is no number, so the line has no pair at all and its bare numbers count, ranked
        // from 1.
        QTest::newRow("a pair whose value is no number")
            << Appends{board("mode=auto 12 34\n")} << point << QStringList{"valeur 1=12", "valeur 2=34"};

        QTest::newRow("bare numbers") << Appends{board("12.3,4.5,-0.7\n")} << point
                                      << QStringList{"valeur 1=12.3", "valeur 2=4.5", "valeur 3=-0.7"};
        QTest::newRow("blanks and tabs") << Appends{board("1 2\t3  4\n")} << point
                                         << QStringList{"valeur 1=1", "valeur 2=2", "valeur 3=3", "valeur 4=4"};
        QTest::newRow("units after a number") << Appends{board("21.5C 3 V 7mA\n")} << point
                                              << QStringList{"valeur 1=21.5", "valeur 2=3", "valeur 3=7"};
        // The '-' of "x-4" sits inside a word and "-.5" has no digit before its point, so neither
        // gives a value.
        QTest::newRow("signs") << Appends{board("+5 -3 x-4 -.5\n")} << point << QStringList{"valeur 1=5", "valeur 2=-3"};
        // An 'e' without digits after it is read like a unit: "6e" gives 6. In "4e+1x" the
        // exponent is complete and the 'x' is the unit, which gives 40.
        QTest::newRow("exponents") << Appends{board("1e3 -2.5E-2 6e 4e+1x\n")} << point
                                   << QStringList{"valeur 1=1000", "valeur 2=-0.025", "valeur 3=6", "valeur 4=40"};
        // Words for no number and an overflow take a rank but give no value: nan is 1, 5.00 is 2,
        // inf 3, -INF 4, 1e999 5, ovf 6, so the 8 lands in "valeur 7". Without this, a sensor's
        // column would shift whenever another one fails.
        QTest::newRow("nan and inf keep their rank")
            << Appends{board("nan,5.00,inf,-INF 1e999 ovf 8\n")} << point << QStringList{"valeur 2=5", "valeur 7=8"};
        QTest::newRow("nan in a pair") << Appends{board("T=nan H=2\n")} << point << QStringList{"H=2"};
        // Digits that belong to a word take no rank, unlike nan above: 12 is still "valeur 1".
        QTest::newRow("digits inside a word") << Appends{board("ADC0 ADC1 A2B 12\n")} << point
                                              << QStringList{"valeur 1=12"};
        QTest::newRow("no number") << Appends{board("Bonjour, carte prête\n")} << point << QStringList{};

        QTest::newRow("21,5 with the point") << Appends{board("température 21,5 °C\n")} << point
                                             << QStringList{"valeur 1=21", "valeur 2=5"};
        QTest::newRow("21,5 with the comma") << Appends{board("température 21,5 °C\n")} << comma
                                             << QStringList{"valeur 1=21.5"};
        QTest::newRow("the comma: ';' and blanks separate")
            << Appends{board("1,5;2,25 -3,5\t4\n")} << comma
            << QStringList{"valeur 1=1.5", "valeur 2=2.25", "valeur 3=-3.5", "valeur 4=4"};
        // The comma after 21,5 is followed by a blank and the one after 40 by a letter, so both
        // separate; the one inside 21,5 has a digit on each side and is a decimal separator.
        QTest::newRow("the comma: a ',' not between digits separates")
            << Appends{board("T=21,5, H=40,x=2\n")} << comma << QStringList{"T=21.5", "H=40", "x=2"};
        QTest::newRow("the comma: the point still reads") << Appends{board("21.5\n")} << comma
                                                          << QStringList{"valeur 1=21.5"};

        QTest::newRow("the program's lines") << Appends{program("--- Surveillance démarrée sur COM3 à 115200 bauds ---\n"),
                                                        program(">>> Commande 12 envoyée\n"), board("7\n")}
                                             << point << QStringList{"valeur 1=7"};
        // "T=2" has no line end of its own, and the program's text completes that line. A line
        // with mixed sources gives no value.
        QTest::newRow("a board's line ended by the program's")
            << Appends{board("T=2"), program("--- Surveillance arrêtée ---\n"), board("T=3\n")} << point
            << QStringList{"T=3"};
        // The program began the first line, so its T=2 is not taken; the board's own line starts
        // after the first line end.
        QTest::newRow("a program's line ended by the board's")
            << Appends{program("Commande : "), board("T=2\nT=4\n")} << point << QStringList{"T=4"};

        // Values wait for the line's end. Reading at each append would give T=2 first, then a
        // stray 1.5.
        QTest::newRow("a line cut across appends") << Appends{board("T=2"), board("1.5 H"), board("=3\n")} << point
                                                   << QStringList{"T=21.5", "H=3"};
        QTest::newRow("a number cut at its point") << Appends{board("12."), board("5\n")} << point
                                                   << QStringList{"valeur 1=12.5"};
        QTest::newRow("an unfinished line gives nothing") << Appends{board("1\n2")} << point << QStringList{"valeur 1=1"};
        QTest::newRow("CRLF") << Appends{board("T=1\r\nT=2\r\n")} << point << QStringList{"T=1", "T=2"};
        // The CR at the end of an append may be half of a CRLF, so the line must give its values
        // once, when the LF comes.
        QTest::newRow("CRLF cut between CR and LF") << Appends{board("T=3\r"), board("\nT=4\r"), board("\n")}
                                                    << point << QStringList{"T=3", "T=4"};
        // The CR only separates here: both numbers are on one line and get ranks 1 and 2, where
        // two lines would give "valeur 1" twice.
        QTest::newRow("a lone CR ends no line") << Appends{board("1\r2\n")} << point
                                                << QStringList{"valeur 1=1", "valeur 2=2"};
        QTest::newRow("a line longer than a block")
            << Appends{board("T=1 " + QString(5000, QLatin1Char(' ')) + "H=2\n")} << point << QStringList{"T=1", "H=2"};
        QTest::newRow("empty lines") << Appends{board("\n\n5\n\n")} << point << QStringList{"valeur 1=5"};
    }

    void values_of_the_boards_lines()
    {
        QFETCH(Appends, appends);
        QFETCH(DecimalSeparator, separator);
        QFETCH(QStringList, expected);
        LogModel model(LogStore::Setup{});
        PlotData data(model, separator);
        QList<PlotBatch> batches;
        // Connected before the first append, as values are not emitted a second time for a late
        // listener.
        connect(&data, &PlotData::values_added, this, [&](const PlotBatch& batch) { batches << batch; });
        LineTime time = 1'000'000;
        for (const Append& append : appends)
            model.append(append.text, time += 10, append.source);
        // No event loop runs between the last append and this check, so the values have to be
        // emitted within append itself.
        QCOMPARE(values_of(data, batches), expected);
        // Read again from the start, the log gives the same.
        PlotData again(model, separator);
        // A PlotData built on a filled model reads it in its constructor, before a slot could be
        // connected. The batches can't be compared, so the last value of each series is, in index
        // order, which checks the order of the series too.
        QStringList latest;
        for (int s = 0; s < again.series().count(); ++s)
            latest << again.series().name(s) + "=" + QString::number(again.latest()[std::size_t(s)].value);
        QStringList last_of_each;
        for (int s = 0; s < data.series().count(); ++s)
            last_of_each << data.series().name(s) + "=" + QString::number(data.latest()[std::size_t(s)].value);
        QCOMPARE(latest, last_of_each);
    }

    // At most 32 series; later labels are counted, each once.
    void the_33rd_series_is_left_out()
    {
        LogModel model;
        PlotData data(model);
        QSignalSpy added(&data, &PlotData::series_added);
        QString line;
        // arg() replaces both %1 at once, so the line reads "s1=1 s2=2 ... s33=33".
        for (int i = 1; i <= 33; ++i)
            line += QStringLiteral("s%1=%1 ").arg(i);
        model.append(line + "\n", 1000, LineSource::board);
        QCOMPARE(data.series().count(), 32);
        QCOMPARE(added.count(), 32);
        QCOMPARE(data.series().name(31), QStringLiteral("s32"));
        QCOMPARE(data.series().left_out_count(), 1);
        // s34 is a new label and raises the count to 2; s33 was counted with the first line and
        // does not raise it again. s1 has a series and still takes its value.
        model.append("s34=1 s33=2 s1=5\n", 2000, LineSource::board);
        QCOMPARE(data.series().left_out_count(), 2);
        QCOMPARE(data.latest()[0].value, 5.0);
        QCOMPARE(data.latest()[0].time, LineTime(2000));
    }

    // A value takes its line's time: the time of the append that brought its first byte.
    void a_value_takes_its_lines_time()
    {
        LogModel model;
        PlotData data(model);
        model.append("T=1", 5000, LineSource::board);
        // This ends the line begun at 5000, which gives T=12 with that time, then brings a whole
        // line of its own at 7000.
        model.append("2\nT=3\n", 7000, LineSource::board);
        QCOMPARE(data.latest()[0].value, 3.0);
        QCOMPARE(data.latest()[0].time, LineTime(7000));
        // The latest value can't show the time of T=12, but the summary's first time does: it
        // would be 7000 if a line took the time of its end.
        QCOMPARE(data.summary().first_time(), std::optional<LineTime>(5000));
        QCOMPARE(data.summary().last_time(), std::optional<LineTime>(7000));
    }

    // The other separator reads every line again.
    void changing_the_separator_reads_the_log_again()
    {
        LogModel model;
        PlotData data(model);
        model.append("21,5\n", 1000, LineSource::board);
        // With the point, "21,5" is two bare numbers, 21 and 5.
        QCOMPARE(data.series().count(), 2);
        QSignalSpy reset(&data, &PlotData::reset);
        QSignalSpy added(&data, &PlotData::values_added);
        // The log is read again in the background, so the calls up to the wait below all arrive
        // before its result is taken.
        data.set_decimal_separator(DecimalSeparator::comma);
        // Changed back and forth before the first reading is done: the last one counts.
        data.set_decimal_separator(DecimalSeparator::point);
        model.append("1,5\n", 1500, LineSource::board);
        data.set_decimal_separator(DecimalSeparator::comma);
        // Lines that come while the log is read again wait for it.
        model.append("7,5\n", 1600, LineSource::board);
        // The wait runs the event loop, in which the new reading is taken over. Three changes of
        // separator must end in a single reset.
        QTRY_COMPARE_WITH_TIMEOUT(reset.count(), 1, 30000);
        QVERIFY(!data.rereading());
        // With the comma each of the three lines is one number, so the second series is gone.
        QCOMPARE(data.series().count(), 1);
        QCOMPARE(data.latest()[0].value, 7.5);
        // The range from 0 to 1e13 takes in all three times, 1000, 1500 and 1600: no line is lost
        // or read twice.
        QCOMPARE(data.summary().count(0, 0, 1e13), 3);
        QCOMPARE(data.lines_read(), quint64(3));
        model.append("3,25\n", 2000, LineSource::board);
        QCOMPARE(data.latest()[0].value, 3.25);
        // The one signal is for 3,25. The lines read again, and those that waited, come with the
        // reset alone, so a listener must take them from there.
        QCOMPARE(added.count(), 1);
    }
};

// The test needs no widgets, but it does need the application's event loop for the wait above.
QTEST_GUILESS_MAIN(TestPlotValues)
#include "test_plot_values.moc"
