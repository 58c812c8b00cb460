// The status line: its blue reads on the colour scheme in force, as built
// and when the scheme changes, the colour logic itself (contrast_ratio,
// readable_blue), and what assistive technology hears of its text.

#include "app/status_line.h"
#include "support/test_window.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <cmath>

namespace {

QPalette breeze_dark(const QColor& window)
{
    QPalette dark(window);
    dark.setColor(QPalette::WindowText, QColor("#fcfcfc"));
    dark.setColor(QPalette::Text, QColor("#fcfcfc"));
    dark.setColor(QPalette::ButtonText, QColor("#fcfcfc"));
    dark.setColor(QPalette::Base, QColor("#1b1e20"));
    dark.setColor(QPalette::Button, QColor("#31363b"));
    dark.setColor(QPalette::Highlight, QColor("#3daee9"));
    return dark;
}

// The pixel of `image` that stands out most from its corner (the
// background): the colour of a glyph's full stroke.
QPair<QColor, QColor> text_and_background(const QImage& image)
{
    const QColor background = image.pixelColor(0, 0);
    QColor text = background;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (contrast_ratio(pixel, background) > contrast_ratio(text, background))
                text = pixel;
        }
    return {text, background};
}

}  // namespace

class TestStatusLine : public QObject {
    Q_OBJECT
private slots:
    // The status line is blue and reads at 4.5:1 or better on the scheme in
    // force: built on it, and when the scheme changes under a running window.
    void status_line_reads_in_light_and_dark_schemes_data()
    {
        QTest::addColumn<QPalette>("scheme");
        QTest::addColumn<bool>("pure_blue");
        QTest::newRow("light (default)") << QPalette() << true;
        QTest::newRow("white") << QPalette(QColor(Qt::white)) << true;
        QTest::newRow("Breeze Dark") << breeze_dark(QColor("#31363b")) << false;
        QTest::newRow("Breeze Dark, darker window") << breeze_dark(QColor("#2a2e32")) << false;
        QTest::newRow("black") << breeze_dark(QColor(Qt::black)) << false;
        QTest::newRow("mid grey") << QPalette(QColor("#777777")) << false;
    }
    void status_line_reads_in_light_and_dark_schemes()
    {
        QFETCH(QPalette, scheme);
        QFETCH(bool, pure_blue);
        const QPalette before = QApplication::palette();
        struct Restore {
            QPalette palette;
            ~Restore() { QApplication::setPalette(palette); }
        } restore{before};

        auto check = [](TestWindow& window, bool expect_pure_blue) {
            window.app().status_var->set("✅ Commande envoyée : :FIL0;#");
            QLabel* status = window.root()->findChild<QLabel*>("status_line");
            QVERIFY(status);
            const QColor text = status->palette().color(QPalette::WindowText);
            const QColor background = window.root()->palette().color(QPalette::Window);
            QVERIFY2(contrast_ratio(text, background) >= 4.5,
                     qPrintable(QString("%1 on %2: %3").arg(text.name(), background.name()).arg(contrast_ratio(text, background))));
            QCOMPARE(text.hue(), 240);
            QCOMPARE(text == QColor(Qt::blue), expect_pure_blue);

            // What is on the screen: the label's strip as the window draws it.
            const QImage strip = window.root()->grab(QRect(status->mapTo(window.root(), QPoint(0, 0)), status->size())).toImage();
            const auto [drawn_text, drawn_background] = text_and_background(strip);
            QCOMPARE(drawn_background, background);
            QVERIFY2(contrast_ratio(drawn_text, drawn_background) >= 4.5,
                     qPrintable(QString("drawn %1 on %2").arg(drawn_text.name(), drawn_background.name())));
        };

        // Built on the scheme.
        QApplication::setPalette(scheme);
        {
            TestWindow window;
            window.root()->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.root()));
            check(window, pure_blue);
            if (QTest::currentTestFailed())
                return;
        }
        // Built on the other kind of scheme, then switched to this one while running.
        QApplication::setPalette(pure_blue ? breeze_dark(QColor("#31363b")) : before);
        TestWindow window;
        window.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root()));
        check(window, !pure_blue);
        if (QTest::currentTestFailed())
            return;
        QApplication::setPalette(scheme);
        QTRY_COMPARE_WITH_TIMEOUT(window.root()->palette().color(QPalette::Window), scheme.color(QPalette::Window), 5000);
        check(window, pure_blue);
    }

    // The nearest readable blue: pure blue where it reads, else lighter or
    // darker by as little as it takes.
    void readable_blue_is_the_nearest_that_reads_data()
    {
        QTest::addColumn<QColor>("background");
        for (const char* colour : {"#ffffff", "#efefef", "#31363b", "#2a2e32", "#000000", "#777777", "#0000ff", "#3daee9"})
            QTest::newRow(colour) << QColor(colour);
    }
    void readable_blue_is_the_nearest_that_reads()
    {
        QFETCH(QColor, background);
        const QColor blue = readable_blue(background);
        QVERIFY(contrast_ratio(blue, background) >= 4.5);
        QCOMPARE(blue.hue(), 240);
        // How far from pure blue: the white or black mixed in.
        const int distance = blue.blue() == 255 ? blue.red() : 255 - blue.blue();
        QCOMPARE(blue, blue.blue() == 255 ? QColor(distance, distance, 255) : QColor(0, 0, 255 - distance));
        for (int nearer = 0; nearer < distance; ++nearer)
            for (const QColor& other : {QColor(nearer, nearer, 255), QColor(0, 0, 255 - nearer)})
                QVERIFY2(contrast_ratio(other, background) < 4.5, qPrintable(other.name()));
    }

    void contrast_ratio_as_wcag_defines_it_data()
    {
        QTest::addColumn<QColor>("first");
        QTest::addColumn<QColor>("second");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("same colour") << QColor("#31363b") << QColor("#31363b") << 1.0;
        QTest::newRow("blue on white") << QColor(Qt::blue) << QColor(Qt::white) << 8.592;
        QTest::newRow("blue on Breeze Dark") << QColor(Qt::blue) << QColor("#31363b") << 1.420;
        QTest::newRow("#777777 on white") << QColor("#777777") << QColor(Qt::white) << 4.478;
    }
    void contrast_ratio_as_wcag_defines_it()
    {
        QFETCH(QColor, first);
        QFETCH(QColor, second);
        QFETCH(double, ratio);
        QVERIFY2(std::abs(contrast_ratio(first, second) - ratio) < 0.001, qPrintable(QString::number(contrast_ratio(first, second))));
    }

    // A QLabel tells assistive technology of a new text as a change of its
    // name, but only while no accessible name of its own hides the text (the
    // event itself is heard on the bus in tests/a11y).
    void status_line_speaks_its_text()
    {
        TestWindow window;
        QLabel* status = window.root()->findChild<QLabel*>("status_line");
        QVERIFY(status && status->accessibleName().isEmpty());
        window.app().status_var->set("❌ Timeout");
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(status);
        QCOMPARE(spoken->role(), QAccessible::StaticText);
        QCOMPARE(spoken->text(QAccessible::Name), QString("❌ Timeout"));
    }
};

QTEST_MAIN(TestStatusLine)
#include "test_status_line.moc"
