#include "app/serial_sender_app.h"

#include "app/log_model/log_model.h"
#include "app/log_find/find_in_log.h"
#include "app/log_saving.h"
#include "app/log_view/log_view.h"

void SerialSenderApp::append_to_text(const QString& text)
{
    // The program's own lines are timed by their append, and give no values.
    log_model->append(text, LogModel::now(), LineSource::program);
}

void SerialSenderApp::append_to_text(const QString& text, LineTime time)
{
    // The log stays read-only for the operator; the program writes to the
    // model, and the view follows the end or holds while the operator reads
    // (log_view.h).
    // Timed text is the board's: the chunks the reader read.
    log_model->append(text, time, LineSource::board);
}

void SerialSenderApp::process_queue()
{
    // The next drain is armed even if an append fails, or the log would stop for good.
    struct ArmNext {
        SerialSenderApp* app;
        ~ArmNext() { app->arm_queue_timer(); }
    } arm_next{this};
    // Asked before the drain: a reader that failed has put its error line first.
    const bool read_failed = reader_failed->exchange(false);
    // Takes until the queue is found empty, so chunks posted meanwhile come in this drain.
    while (std::optional<ReadChunk> chunk = queue->take())
        append_to_text(QString::fromStdString(chunk->text), chunk->read_at_ms());
    // A search under way counts what came in.
    find_in_log_->log_grew();
    if (read_failed)
        await_board();
}

void SerialSenderApp::save_log()
{
    log_saving_->save_log();
}
