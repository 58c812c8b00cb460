// What the operator reads, taken from where it is shown: box and dialog titles
// as the window manager gets them from the X server, box and status texts as
// Qt renders them (their accessible text), and entries changed the way a
// screen reader changes them.

#include "app/startup.h"
#include "support/test_window.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

const QString markup = QStringLiteral("<b>gras</b> &lt;x&gt; &amp; <img src=\"x.png\">");

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// _NET_WM_NAME as the X server holds it for `window`: what a window manager draws.
QString net_wm_name(QWidget* window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return QStringLiteral("(not on X11)");
    xcb_connection_t* connection = x11->connection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()),
                         atom(connection, "_NET_WM_NAME"), atom(connection, "UTF8_STRING"), 0, 1024),
        nullptr);
    QString name;
    if (reply) {
        name = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
        std::free(reply);
    }
    return name;
}

QString accessible_name(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Runs `open`, which shows a modal window and waits for it; once that window
// is on screen, `inspect` looks at it and it is closed.
void with_modal(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect)
{
    bool inspected = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (inspected || !modal || !modal->isVisible())
            return;
        inspected = true;
        if (!QTest::qWaitForWindowExposed(modal, 20000))
            qWarning("modal window never exposed");
        inspect(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    poll.start(20);
    open();
    QVERIFY(inspected);
}

}  // namespace

class TestShownTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(qApp->nativeInterface<QNativeInterface::QX11Application>(),
                 "these tests need Qt's X11 platform (QT_QPA_PLATFORM=xcb) on a display");
    }

    void box_titles_are_the_designed_ones_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("error") << 0 << "Erreur";
        QTest::newRow("permissions") << 0 << "Erreur de permissions";
        QTest::newRow("warning") << 1 << "Attention";
        QTest::newRow("yes/no") << 2 << "Confirmation";
        QTest::newRow("ok/cancel") << 3 << "Mode Bootloader";
        QTest::newRow("file dialog") << 4 << "Sélectionner un fichier .bin";
    }

    // The program as it starts, with the window's own dialogs: the title the
    // window manager gets is the designed title and nothing more.
    void box_titles_are_the_designed_ones()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        auto* root = make_main_window(*qApp);
        root->setAttribute(Qt::WA_DeleteOnClose, false);
        std::unique_ptr<QWidget> owner(root);
        SerialSenderApp app(root);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root, 20000));
        QCOMPARE(net_wm_name(root), QString("Norvika Command série"));

        QString shown;
        with_modal(
            [&] {
                switch (kind) {
                case 0: app.dialogs->show_error(title, "texte"); break;
                case 1: app.dialogs->show_warning(title, "texte"); break;
                case 2: app.dialogs->ask_yes_no(title, "texte"); break;
                case 3: app.dialogs->ask_ok_cancel(title, "texte"); break;
                default: app.dialogs->open_file(title, {"Fichiers binaires (*.bin)"}); break;
                }
            },
            [&](QWidget* modal) {
                // Set once the window is mapped; allow the server a moment.
                QTRY_COMPARE_WITH_TIMEOUT(net_wm_name(modal), title, 5000);
                shown = net_wm_name(modal);
            });
        QCOMPARE(shown, title);
    }

    // A box shows operator input and platform texts character for character.
    void box_text_is_shown_as_typed()
    {
        auto* root = make_main_window(*qApp);
        root->setAttribute(Qt::WA_DeleteOnClose, false);
        std::unique_ptr<QWidget> owner(root);
        SerialSenderApp app(root);
        const QString text = QStringLiteral("Fichier introuvable : /tmp/%1.bin").arg(markup);
        QString shown;
        with_modal([&] { app.dialogs->show_error("Erreur", text); },
                   [&](QWidget* modal) {
                       auto* label = modal->findChild<QLabel*>("qt_msgbox_label");
                       QVERIFY(label);
                       shown = accessible_name(label);
                   });
        QCOMPARE(shown, text);
    }

    // The status line shows a typed command as typed.
    void status_line_is_shown_as_typed()
    {
        TestWindow window;
        window.root()->show();
        auto* status = window.root()->findChild<QLabel*>("status_line");
        QVERIFY(status);
        const QString text = QStringLiteral("✅ Commande envoyée : %1").arg(markup);
        window.app().status_var->set(text);
        QCOMPARE(accessible_name(status), text);
        // The rendering too: plain text is wider than the bold "gras <x> &".
        QLabel plain(text);
        plain.setTextFormat(Qt::PlainText);
        QCOMPARE(status->sizeHint().width(), plain.sizeHint().width());
    }

    // Text set without keystrokes (a screen reader, voice input) reaches the
    // value the operations read.
    void entries_follow_text_set_through_accessibility_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("text");
        QTest::newRow("baud rate") << 0 << "9600";
        QTest::newRow("typed command") << 1 << "Réglage été ✓";
        QTest::newRow("firmware file") << 2 << "/tmp/firmware.bin";
    }

    void entries_follow_text_set_through_accessibility()
    {
        QFETCH(int, entry);
        QFETCH(QString, text);
        TestWindow window;
        SerialSenderApp& app = window.app();
        const QList<TextValue*> values{app.baudrate_var, app.custom_command_var, app.bin_file_var};
        // The find bar's entry aside.
        QList<QLineEdit*> edits = window.root()->findChildren<QLineEdit*>();
        edits.removeIf([](QLineEdit* edit) { return edit->objectName() == "find_entry"; });
        QCOMPARE(edits.size(), 3);
        QCOMPARE(edits[0]->text(), QString("115200"));

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edits[entry]);
        QVERIFY(accessible && accessible->editableTextInterface());
        accessible->editableTextInterface()->replaceText(0, int(edits[entry]->text().size()), text);
        QCOMPARE(edits[entry]->text(), text);
        QCOMPARE(values[entry]->get(), text);
        // And back: setting the value still changes what is shown.
        values[entry]->set("autre");
        QCOMPARE(edits[entry]->text(), QString("autre"));
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    set_up_application(application);
    TestShownTexts test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_shown_texts.moc"
