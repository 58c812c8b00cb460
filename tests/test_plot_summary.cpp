// The plot's summary and its exact samples against brute force: random
// series through the log model (pages from one byte up, sealed and
// compressed on the way, a clock that goes back and jumps ahead, the
// program's lines between the board's), then, for random ranges, each
// column drawn from the summary holds the samples in it and reaches no
// further than one span beyond its edges; the exact samples read back for a
// range are those appended, in order.

#include "app/log_model/log_model.h"
#include "app/plot_data/exact_reader.h"
#include "app/plot_data/exact_samples.h"
#include "app/plot_data/plot_data.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace {

struct Appended {
    LineTime time;
    double value;
};

// What the board printed, by series name, in the log's order.
using Expected = std::map<QString, std::vector<Appended>>;

struct Fed {
    Expected expected;
    LineTime first = 0;
    LineTime last = 0;
};

double random_value(std::mt19937_64& random)
{
    switch (random() % 4) {
    case 0:
        return double(std::int64_t(random() % 2001) - 1000);
    case 1:
        return std::uniform_real_distribution<double>(-1, 1)(random);
    case 2:
        return std::uniform_real_distribution<double>(-1e9, 1e9)(random);
    default:
        return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random), int(random() % 200) - 100);
    }
}

// `lines` lines of a board printing three labelled series, or bare numbers,
// cut into random appends, with the program's lines between them.
Fed feed(LogModel& model, std::uint64_t seed, int lines)
{
    std::mt19937_64 random(seed);
    Fed fed;
    LineTime time = 1'765'000'000'000 + LineTime(random() % 100'000);
    fed.first = fed.last = time;
    QString pending;
    auto flush = [&] {
        model.append(pending, time, LineSource::board);
        pending.clear();
    };
    for (int i = 0; i < lines; ++i) {
        const int step = int(random() % 100);
        if (step == 0)
            time -= LineTime(random() % 5000); // the clock set back
        else if (step == 1)
            time += LineTime(random() % 40'000'000); // hours without a line
        else
            time += LineTime(random() % 60);
        if (random() % 40 == 0) {
            flush();
            model.append("--- Surveillance arrêtée 1 2 3 ---\n", time, LineSource::program);
            continue;
        }
        if (random() % 100 == 0) {
            // A board's line that the program's text ends gives nothing.
            flush();
            model.append("a=5 b=6", time, LineSource::board);
            model.append(" >>> Commande 7\n", time, LineSource::program);
            continue;
        }
        QString line;
        std::vector<std::pair<QString, double>> values;
        if (random() % 5 == 0) {
            for (int v = 1; v <= 2; ++v) {
                values.emplace_back(QStringLiteral("valeur %1").arg(v), random_value(random));
                line += QString::number(values.back().second, 'g', 17) + (v == 1 ? "," : "");
            }
        } else {
            for (const char* label : {"a", "b", "c"}) {
                if (random() % 3 == 0)
                    continue;
                values.emplace_back(QString::fromLatin1(label), random_value(random));
                line += QString::fromLatin1(label) + "=" + QString::number(values.back().second, 'g', 17) + " ";
            }
        }
        if (random() % 150 == 0) {
            // Longer than a block, and than some pages: cut across both.
            const double value = random_value(random);
            line += QString(5000 + int(random() % 5000), QLatin1Char(random() % 2 ? ' ' : 'x')) + " c=" +
                    QString::number(value, 'g', 17);
            // A line with a pair gives only its pairs.
            std::erase_if(values, [](const auto& v) { return v.first.startsWith("valeur"); });
            values.emplace_back(QStringLiteral("c"), value);
        }
        line += "\n";
        // The line takes the time of the append that brings its first byte.
        flush();
        for (const auto& [name, value] : values)
            fed.expected[name].push_back({time, value});
        fed.first = std::min(fed.first, time);
        fed.last = std::max(fed.last, time);
        // Its first byte at least comes now.
        const int cut = 1 + int(random() % std::uint64_t(line.size()));
        pending = line.left(cut);
        flush();
        pending = line.mid(cut);
        if (random() % 2 == 0)
            flush();
    }
    flush();
    return fed;
}

// Brute force over the samples at times in [from, to); `samples` sorted by time.
PlotSummary::Range brute(const std::vector<Appended>& samples, double from, double to)
{
    PlotSummary::Range range;
    auto s = std::lower_bound(samples.begin(), samples.end(), from,
                              [](const Appended& a, double t) { return double(a.time) < t; });
    for (; s != samples.end() && double(s->time) < to; ++s)
        range.take({s->value, s->value, 1});
    return range;
}

std::vector<Appended> by_time(std::vector<Appended> samples)
{
    std::stable_sort(samples.begin(), samples.end(), [](const Appended& a, const Appended& b) { return a.time < b.time; });
    return samples;
}

// A float rounded outwards from a double is within a float's step of it.
bool below_or_near(double a, double b)
{
    return a <= b + std::abs(b) * 1e-6 + 1e-300;
}

} // namespace

class TestPlotSummary : public QObject {
    Q_OBJECT

private slots:
    void columns_hold_the_samples_and_no_more_than_a_span_beyond_data()
    {
        QTest::addColumn<qsizetype>("page_size");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<quint64>("seed");
        QTest::newRow("pages of 1 byte") << qsizetype(1) << false << quint64(1);
        QTest::newRow("pages of 1 byte, compressed") << qsizetype(1) << true << quint64(2);
        QTest::newRow("pages of 97 bytes") << qsizetype(97) << true << quint64(3);
        QTest::newRow("pages of 4 KB") << qsizetype(4096) << false << quint64(4);
        QTest::newRow("pages of 64 KB") << qsizetype(64 * 1024) << true << quint64(5);
        // Enough runs for levels of groups above them.
        QTest::newRow("pages of 64 KB, a long log") << qsizetype(64 * 1024) << true << quint64(6);
    }

    void columns_hold_the_samples_and_no_more_than_a_span_beyond()
    {
        QFETCH(qsizetype, page_size);
        QFETCH(bool, compressed);
        QFETCH(quint64, seed);
        LogStore::Setup setup;
        setup.page_size = page_size;
        setup.pending_pages = compressed ? 0 : 1 << 20;
        LogModel model(setup);
        PlotData data(model);
        const Fed fed = feed(model, seed, seed == 6 ? 40000 : 3000);
        if (compressed)
            model.store().wait_for_compressor();

        std::mt19937_64 random(seed * 7919);
        std::vector<PlotSummary::Range> columns;
        for (int query = 0; query < 300; ++query) {
            // Ranges from a few milliseconds to the whole log and beyond.
            const double width = std::pow(10.0, std::uniform_real_distribution<double>(0.5, 8.5)(random));
            const double from = double(fed.first) - width / 4 +
                                std::uniform_real_distribution<double>(0, double(fed.last - fed.first) + width / 2)(random);
            const double to = from + width;
            const int count = 1 + int(random() % 1500);
            const double column_width = width / count;
            // How far a column may reach beyond its edges.
            const double span = std::max(column_width, double(PlotSummary::run_span));
            for (int s = 0; s < data.series().count(); ++s) {
                const std::vector<Appended> samples = by_time(fed.expected.at(data.series().name(s)));
                data.summary().columns(s, from, to, count, columns);
                QCOMPARE(int(columns.size()), count);
                for (int c = 0; c < count; ++c) {
                    const double c_from = from + c * column_width;
                    const double c_to = c + 1 == count ? to : from + (c + 1) * column_width;
                    const PlotSummary::Range inside = brute(samples, c_from, c_to);
                    const PlotSummary::Range near = brute(samples, c_from - span, c_to + span);
                    const PlotSummary::Range& drawn = columns[std::size_t(c)];
                    if (!inside.empty()) {
                        QVERIFY2(!drawn.empty(), qPrintable(QStringLiteral("column %1 of %2 lost its samples").arg(c).arg(count)));
                        QVERIFY(drawn.min <= inside.min);
                        QVERIFY(drawn.max >= inside.max);
                    }
                    if (!drawn.empty()) {
                        QVERIFY2(!near.empty(), "a column shows samples from further than a span away");
                        QVERIFY(below_or_near(near.min, drawn.min));
                        QVERIFY(below_or_near(drawn.max, near.max));
                        QVERIFY(drawn.count <= near.count);
                    }
                }
                // The count that decides whether exact samples are read.
                const std::int64_t counted = data.summary().count(s, from, to);
                const double count_span = std::max(width / 256, double(PlotSummary::run_span));
                QVERIFY(counted >= brute(samples, from, to).count);
                QVERIFY(counted <= brute(samples, from - count_span, to + count_span).count);
            }
        }
    }

    void the_exact_samples_are_those_appended_data()
    {
        QTest::addColumn<qsizetype>("page_size");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<quint64>("seed");
        QTest::newRow("pages of 1 byte") << qsizetype(1) << true << quint64(11);
        QTest::newRow("pages of 200 bytes") << qsizetype(200) << false << quint64(12);
        QTest::newRow("pages of 4 KB, compressed") << qsizetype(4096) << true << quint64(13);
        QTest::newRow("pages of 64 KB: the tail") << qsizetype(64 * 1024) << false << quint64(14);
    }

    void the_exact_samples_are_those_appended()
    {
        QFETCH(qsizetype, page_size);
        QFETCH(bool, compressed);
        QFETCH(quint64, seed);
        LogStore::Setup setup;
        setup.page_size = page_size;
        setup.pending_pages = compressed ? 0 : 1 << 20;
        LogModel model(setup);
        PlotData data(model);
        const Fed fed = feed(model, seed, 2000);
        // An unfinished last line is read by neither.
        model.append("a=12345", fed.last, LineSource::board);
        if (compressed)
            model.store().wait_for_compressor();

        std::mt19937_64 random(seed);
        const std::atomic<bool> running{false};
        for (int query = 0; query < 60; ++query) {
            LineTime from = fed.first - 10 + LineTime(random() % std::uint64_t(fed.last - fed.first + 20));
            LineTime to = from + LineTime(std::pow(10.0, std::uniform_real_distribution<double>(0, 9)(random)));
            if (query == 0) {
                from = fed.first;
                to = fed.last + 1;
            }
            const ExactSamples exact = read_exact_samples(data.exact_request(from, to), running);
            QVERIFY(!exact.too_many);
            QVERIFY(!exact.cancelled);
            QCOMPARE(int(exact.series.size()), data.series().count());
            for (int s = 0; s < data.series().count(); ++s) {
                std::vector<std::pair<LineTime, double>> expected;
                for (const Appended& a : fed.expected.at(data.series().name(s)))
                    if (a.time >= from && a.time < to)
                        expected.emplace_back(a.time, a.value);
                std::vector<std::pair<LineTime, double>> read;
                for (const PlotSample& sample : exact.series[std::size_t(s)])
                    read.emplace_back(sample.time, sample.value);
                QCOMPARE(read, expected);
            }
        }
    }

    // Through the reader's thread: a second read replaces the first, whose
    // answer is never emitted; a range over the limit gives none.
    void the_reader_answers_the_last_read()
    {
        LogStore::Setup setup;
        setup.page_size = 512;
        LogModel model(setup);
        PlotData data(model);
        const Fed fed = feed(model, 21, 3000);
        QSignalSpy ready(&data, &PlotData::exact_ready);
        data.read_exact(fed.first, fed.last + 1);
        const LineTime middle = fed.first + (fed.last - fed.first) / 2;
        const std::uint64_t second = data.read_exact(middle, fed.last + 1);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 60000);
        const auto samples = ready.at(0).at(0).value<std::shared_ptr<const ExactSamples>>();
        QCOMPARE(samples->generation, second);
        QCOMPARE(samples->from, middle);
        std::size_t expected_a = 0;
        for (const Appended& a : fed.expected.at("a"))
            expected_a += a.time >= middle ? 1 : 0;
        QCOMPARE(samples->series[0].size(), expected_a);
        QCOMPARE(samples->lines, data.lines_read());

        ExactRequest request = data.exact_request(fed.first, fed.last + 1);
        request.limit = 10;
        const std::atomic<bool> running{false};
        const ExactSamples over = read_exact_samples(request, running);
        QVERIFY(over.too_many);
        for (const auto& series : over.series)
            QVERIFY(series.empty());
        QTest::qWait(0);
        QCOMPARE(ready.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPlotSummary)
#include "test_plot_summary.moc"
