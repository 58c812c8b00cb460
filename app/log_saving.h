#pragma once
// The log kept in a file, as the window offers it: "Enregistrer le journal…"
// (Ctrl+S, and in the log's context menu) writes the whole log to a file the
// operator chooses, and the check item "Continuer l'enregistrement" beside it
// keeps appending to that file what the log gains afterwards.
//
// When the log shows the times of its lines as the save starts, every line of
// the file starts with its date and time and a blank
// (`2026-12-16 19:09:30.522 `), for the save and the recording after it.
//
// A save runs on a thread of its own (save_job.h) over a snapshot of the log,
// with a progress dialog whose "Annuler" stops it; the file takes its name
// only once complete, so a cancel or a failure leaves the folder as it was,
// and a failure is told in an "Erreur" box with the platform's message.
// While a save runs the window goes on as before: the log grows, and a second
// save waits for the first to end.
//
// Recording (log_recorder.h) goes on from where the save ended: the file
// always holds the log from its start, or from where the save began, up to
// the last drain. Checked with no file saved yet, the item starts with a save;
// checked again after being unchecked, the text that came meanwhile is
// written first. A new save moves the recording to the new file once saved.
// A failure to write stops it with an "[ERREUR] Enregistrement : {error}"
// line in the log, and the next check starts with a save. While recording,
// the label at the bottom of the window names the file.
//
// Quitter, or closing the window, while a save runs asks first; quitting
// cancels the save and ends a recording with everything appended written,
// or says in an "Erreur" box that the last write failed.

#include "app/log_save/log_file.h"
#include "app/log_save/log_writer.h"
#include "app/log_store/log_store.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class LineTimeSource;
class LogRecorder;
class QAction;
class QLabel;
class SaveJob;
class SerialSenderApp;

class LogSaving : public QObject {
    Q_OBJECT
public:
    // `app`'s window, model and seams are used from here on; `app` outlives
    // this object.
    LogSaving(SerialSenderApp& app, QObject* parent);
    ~LogSaving() override;

    QAction* save_action() const { return save_action_; }
    QAction* record_action() const { return record_action_; }
    // Hidden unless recording.
    QLabel* record_label() const { return record_label_; }

    void save_log();
    void set_recording(bool on);
    // Before the window closes: true unless a save runs and the operator
    // chooses to stay; a save that runs is then cancelled.
    bool may_quit();
    // The two halves of may_quit, for a quit that asks every question before
    // it ends anything: the question alone, then the cancel.
    bool ask_to_quit();
    void end_for_quit();

    // What runs, for tests and benchmarks; null when nothing does.
    SaveJob* job() const { return job_.get(); }
    LogRecorder* recorder() const { return recorder_.get(); }
    QProgressDialog* progress() const { return progress_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save_finished();
    void cancel_save();
    void show_progress();
    void start_recording();
    // Ends the recording, telling in the log a last write that failed.
    void stop_recording();
    // Ends the recording, the label left as it is; the failure's message
    // when not all of it reached the file.
    std::optional<QString> end_recording();
    void recording_failed(quint64 recording, const QString& error);
    void log_appended(qint64 first_block, qint64 old_length);
    // The prefix of a save or a recording that writes the times, reading
    // those of `snapshot`; `source` takes those of what is appended after it.
    // Safe on any thread: a save makes its prefix on its own.
    static LinePrefix times_prefix(const LogStore::Snapshot& snapshot,
                                   std::shared_ptr<LineTimeSource>* source = nullptr);
    void show_recording();

    SerialSenderApp& app_;
    QAction* save_action_;
    QAction* record_action_;
    QLabel* record_label_;

    std::unique_ptr<SaveJob> job_;
    bool job_with_times_ = false;
    QPointer<QProgressDialog> progress_;
    QTimer progress_timer_;

    // The file saved last, and where in the log its text ends.
    QString saved_path_;
    WritePlace saved_to_;
    bool saved_with_times_ = false;
    std::unique_ptr<LogRecorder> recorder_;
    // While recording with times: where the appended lines' times go.
    std::shared_ptr<LineTimeSource> recording_times_;
    quint64 recordings_ = 0;
    bool flush_queued_ = false;
};
