#include "app/log_view.h"
#include "support/stdout_capture.h"
#include "support/test_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QTest>

namespace {

QGroupBox* frame(QWidget* root, const QString& title)
{
    for (QGroupBox* box : root->findChildren<QGroupBox*>())
        if (box->title() == title)
            return box;
    return nullptr;
}

QLabel* label(QWidget* root, const QString& text)
{
    for (QLabel* candidate : root->findChildren<QLabel*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

QRect in_window(QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void title_size_and_initial_values()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        QCOMPARE(window.root()->windowTitle(), QString("Norvika Command série"));
        QCOMPARE(window.root()->size(), QSize(700, 600));
        QCOMPARE(app.command_var->get(), QString(":FIL0;#"));
        QCOMPARE(app.baudrate_var->get(), QString("115200"));
        QCOMPARE(app.custom_command_var->get(), QString());
        QCOMPARE(app.bin_file_var->get(), QString());
        QCOMPARE(app.status_var->get(), QString("Prêt"));
        QCOMPARE(app.monitor_btn->text(), QString("Démarrer surveillance"));
        QVERIFY(!app.monitoring->load());
        QVERIFY(!app.thread);
        QVERIFY(!app.serial_conn->get());
        QVERIFY(app.queue->empty());
        QCOMPARE(window.log(), QString());
    }

    void every_text_of_the_window()
    {
        TestWindow window;
        for (const QString title : {"Port série", "Commande", "Programmation Arduino 33 IoT", "Réponses série"})
            QVERIFY2(frame(window.root(), title), qPrintable(title));
        for (const QString text : {"Port:", "Baudrate:", "Commande personnalisée:", "Fichier .bin :", "Prêt"})
            QVERIFY2(label(window.root(), text), qPrintable(text));
        for (const QString text : {"↻ Rafraîchir", "Parcourir...", "Programmer", "Démarrer surveillance", "Quitter"})
            QVERIFY2(window.button(text), qPrintable(text));
        QVERIFY(window.button("Envoyer", 0) && window.button("Envoyer", 1));
        QVERIFY(!window.button("Envoyer", 2));

        const QList<QRadioButton*> radios = frame(window.root(), "Commande")->findChildren<QRadioButton*>();
        QStringList labels;
        for (QRadioButton* radio : radios)
            labels << radio->text();
        QCOMPARE(labels, (QStringList{":FIL0;#", ":FIL1;#", ":FIL2;#", ":FIL3;#"}));
        QVERIFY(radios[0]->isChecked());

        // Status line in blue, the log read-only with a vertical scroll bar only, no shortcut.
        QLabel* status = label(window.root(), "Prêt");
        QCOMPARE(status->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QVERIFY(window.root()->findChildren<QShortcut*>().isEmpty());
    }

    void controls_and_values_are_bound_both_ways()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        QGroupBox* commands = frame(window.root(), "Commande");
        QList<QRadioButton*> radios = commands->findChildren<QRadioButton*>();
        radios[2]->click();
        QCOMPARE(app.command_var->get(), QString(":FIL2;#"));
        app.command_var->set(":FIL3;#");
        QVERIFY(radios[3]->isChecked() && !radios[2]->isChecked());

        // Entries: baud rate, typed command, firmware path, in that order of creation.
        QList<QLineEdit*> entries = window.root()->findChildren<QLineEdit*>();
        QLineEdit* baud = nullptr;
        QLineEdit* custom = nullptr;
        QLineEdit* bin = nullptr;
        for (QLineEdit* entry : entries) {
            if (entry->text() == "115200")
                baud = entry;
        }
        QVERIFY(baud);
        for (QLineEdit* entry : entries) {
            if (entry->parentWidget() == frame(window.root(), "Programmation Arduino 33 IoT"))
                bin = entry;
            else if (entry != baud)
                custom = entry;
        }
        QVERIFY(custom && bin);
        QTest::keyClicks(custom, " a");
        QTest::sendKeyEvent(QTest::Click, custom, Qt::Key_unknown, QString("é"), Qt::NoModifier);
        QTest::keyClicks(custom, " ");
        QCOMPARE(app.custom_command_var->get(), QString(" aé "));
        app.custom_command_var->set(QString());
        QCOMPARE(custom->text(), QString());
        QTest::keyClicks(bin, "a.bin");
        QCOMPARE(app.bin_file_var->get(), QString("a.bin"));
        baud->clear();
        QTest::keyClicks(baud, "9600");
        QCOMPARE(app.baudrate_var->get(), QString("9600"));
        app.status_var->set("🔍 Surveillance active");
        QVERIFY(label(window.root(), "🔍 Surveillance active"));

        // The operator cannot type into the log.
        window.root()->show();
        app.append_to_text("board\n");
        QTest::keyClicks(app.text_area, "typed");
        QCOMPARE(window.log(), QString("board\n"));
    }

    void only_the_log_grows_on_resize()
    {
        TestWindow window;
        QWidget* root = window.root();
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        const QStringList rows = {"Port série", "Commande", "Programmation Arduino 33 IoT"};
        auto geometry = [&] {
            QList<QRect> rects;
            for (const QString& title : rows)
                rects << in_window(frame(root, title));
            rects << in_window(window.button("Envoyer", 1)->parentWidget());
            rects << in_window(frame(root, "Réponses série"));
            rects << in_window(window.app().text_area);
            rects << in_window(label(root, "Prêt"));
            rects << in_window(window.button("Quitter"));
            return rects;
        };
        const QList<QRect> small = geometry();
        root->resize(1000, 900);
        QTRY_COMPARE_WITH_TIMEOUT(root->size(), QSize(1000, 900), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(geometry() != small, 5000);
        const QList<QRect> large = geometry();

        for (int row = 0; row < 4; ++row) {
            QCOMPARE(large[row].height(), small[row].height());
            QCOMPARE(large[row].top(), small[row].top());
            QCOMPARE(large[row].width(), small[row].width() + 300);
        }
        QCOMPARE(large[4].height(), small[4].height() + 300);
        QCOMPARE(large[5].height(), small[5].height() + 300);
        QCOMPARE(large[5].width(), small[5].width() + 300);
        // Status line and Quit keep their height and stay at the bottom, Quit at the right edge.
        QCOMPARE(large[6].height(), small[6].height());
        QCOMPARE(large[6].top(), small[6].top() + 300);
        QCOMPARE(large[7].top(), small[7].top() + 300);
        QCOMPARE(1000 - large[7].right(), 700 - small[7].right());
        QVERIFY(large[7].bottom() < 900 && large[7].bottom() > 900 - 3 * large[7].height());
    }

    void failing_handler_is_reported_and_window_stays_usable()
    {
        FakePlatform fake;
        fake.ports = {"/dev/ttyACM0"};
        TestWindow window(fake);
        bool fail = true;
        window.app().platform.serial_port_names = [&fail]() -> QStringList {
            if (fail)
                throw std::runtime_error("enumeration broke");
            return {"/dev/ttyUSB7"};
        };
        {
            StreamCapture err(2);
            window.click("↻ Rafraîchir");
            const QByteArray report = err.text();
            QVERIFY2(report.contains("update_ports") && report.contains("enumeration broke"), report.constData());
        }
        QCOMPARE(window.app().port_var->get(), QString("/dev/ttyACM0"));
        fail = false;
        window.click("↻ Rafraîchir");
        QCOMPARE(window.app().port_var->get(), QString("/dev/ttyUSB7"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
