/*
 * Checks how text reaches the log by two ways: append_to_text shows it at once, while chunks put
 * on the app's queue wait until a drain moves them over, either by the app's timer or by a direct
 * call to process_queue. Tests that rely on the timer wait with QTRY macros, which run the event
 * loop the timer needs; the one that calls process_queue itself needs no wait. Each test builds
 * its own TestWindow, so no log text carries over between them.
 */
#include "app/log_view/log_view.h"
#include "support/test_window.h"

#include <QScrollBar>
#include <QTest>

#include <thread>

class TestResponseLog : public QObject {
    Q_OBJECT
private slots:
    void append_adds_text_unchanged()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        app.append_to_text("--- début ---\n");
        app.append_to_text("sans fin de ligne");
        app.append_to_text(", suite");
        app.append_to_text("\r\n\t❌ ✅\n");
        QCOMPARE(window.log(), QString("--- début ---\nsans fin de ligne, suite\r\n\t❌ ✅\n"));
    }

    // Following the end, every append shows it; once the operator scrolled
    // back, no append moves the view, direct or drained, until the operator
    // goes back to the end (the hold and its every way: test_log_hold).
    void append_follows_the_end_until_the_operator_scrolls_back()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        window.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root()));
        for (int i = 0; i < 200; ++i)
            app.append_to_text(QString("ligne %1\n").arg(i));
        QScrollBar* bar = app.text_area->verticalScrollBar();
        // The 200 lines must overflow the view first: with no scroll range, value and maximum
        // would both be 0 and the comparisons below would pass without proving anything.
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        app.append_to_text("direct\n");
        QCOMPARE(bar->value(), bar->maximum());
        app.queue->put("du lecteur\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("du lecteur\n"), 5000);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        app.append_to_text("direct\n");
        QCOMPARE(bar->value(), 0);
        app.queue->put("du lecteur\n");
        // The longer suffix also proves that the drained chunk landed right after the direct text.
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("direct\ndu lecteur\n"), 5000);
        QCOMPARE(bar->value(), 0);
        bar->setValue(bar->maximum());
        app.append_to_text("direct\n");
        QCOMPARE(bar->value(), bar->maximum());
    }

    void drain_takes_every_queued_chunk_in_order()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        app.queue->put("un ");
        app.queue->put("deux\n");
        app.queue->put("trois");
        app.process_queue();
        QVERIFY(app.queue->empty());
        QCOMPARE(window.log(), QString("un deux\ntrois"));
        // An empty queue changes nothing.
        app.process_queue();
        QCOMPARE(window.log(), QString("un deux\ntrois"));
    }

    void direct_text_lands_before_undrained_chunks()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        app.queue->put("envoyé avant\n");
        // No event loop runs between the put and this call, so the timer cannot drain first and
        // the later text lands ahead.
        app.append_to_text("--- Surveillance arrêtée ---\n");
        QTRY_VERIFY_WITH_TIMEOUT(app.queue->empty(), 5000);
        QCOMPARE(window.log(), QString("--- Surveillance arrêtée ---\nenvoyé avant\n"));
    }

    void timer_drains_what_another_thread_posts()
    {
        // A writer thread posts while the timer drains: nothing lost, nothing reordered.
        TestWindow window;
        SerialSenderApp& app = window.app();
        QString expected;
        for (int i = 0; i < 5000; ++i)
            expected += QString("%1\n").arg(i);
        std::thread writer([queue = app.queue] {
            for (int i = 0; i < 5000; ++i)
                queue->put(std::to_string(i) + "\n");
        });
        // Waits on the size alone, 20 + 270 + 3600 + 20000 = 23890 characters for the numbers 0 to
        // 4999 with their newlines; content and order are compared once, after the join.
        QTRY_VERIFY_WITH_TIMEOUT(window.log().size() == expected.size(), 30000);
        writer.join();
        QCOMPARE(window.log(), expected);
    }

    void drains_go_on_while_a_box_is_open()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        bool seen_behind_box = false;
        window.dialogs().while_open = [&] {
            app.queue->put("pendant la boîte\n");
            // A modal box runs its own event loop; the drain timer keeps firing there.
            QTRY_VERIFY_WITH_TIMEOUT(window.log().contains("pendant la boîte"), 5000);
            seen_behind_box = true;
        };
        window.dialogs().show_warning("Attention", "test");
        // A failed QTRY check returns only from the lambda, so the flag tells this test that the
        // callback ran to its end.
        QVERIFY(seen_behind_box);
    }
};

QTEST_MAIN(TestResponseLog)
#include "test_response_log.moc"
