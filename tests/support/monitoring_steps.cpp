/*
 * Works the window by its port field and start button, then reads the outcome from the application
 * object and the log text.
 */
#include "support/monitoring_steps.h"

#include <QTest>

QString board_port(const BoardSimulator& board)
{
    return QString::fromStdString(board.port_path());
}

bool start_on(TestWindow& window, const BoardSimulator& board)
{
    window.app().port_var->set(board_port(board));
    window.click(start_label);
    return window.app().monitoring->load();
}

bool unplug_and_wait(TestWindow& window, BoardSimulator& board)
{
    SerialSenderApp& app = window.app();
    // Holds its own reference, so is_alive() can still be asked if the application lets go of the
    // thread meanwhile.
    const std::shared_ptr<ReaderThread> reader = app.thread;
    board.vanish();
    return QTest::qWaitFor([&] { return !reader->is_alive(); }, wait_ms)
           && QTest::qWaitFor(
               [&] {
                   return app.queue->empty() && window.log().endsWith("\n") && window.log().contains(read_error_start);
               },
               wait_ms);
}
