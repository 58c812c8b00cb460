#include "app/serial_sender_app.h"

#include "app/log_model/log_model.h"
#include "app/log_find/find_in_log.h"
#include "app/log_saving.h"
#include "app/log_view/log_view.h"

void SerialSenderApp::append_to_text(const QString& text)
{
    // The program's own lines are timed by their append.
    append_to_text(text, LogModel::now());
}

void SerialSenderApp::append_to_text(const QString& text, LineTime time)
{
    // The log stays read-only for the operator; the program writes to the
    // model, and the view follows.
    log_model->append(text, time);
    // Except while the operator looks at a match that was found: the view
    // stays on it until the operator moves on (find_in_log.h).
    if (!text_area->holding())
        text_area->scroll_to_end();
}

void SerialSenderApp::process_queue()
{
    // The next drain is armed even if an append fails, or the log would stop for good.
    struct ArmNext {
        SerialSenderApp* app;
        ~ArmNext() { app->arm_queue_timer(); }
    } arm_next{this};
    // Takes until the queue is found empty, so chunks posted meanwhile come in this drain.
    while (std::optional<ReadChunk> chunk = queue->take())
        append_to_text(QString::fromStdString(chunk->text), chunk->read_at_ms());
    // A search under way counts what came in.
    find_in_log_->log_grew();
}

void SerialSenderApp::save_log()
{
    log_saving_->save_log();
}
