#include "app/log_saving.h"

#include "app/log_model/log_model.h"
#include "app/log_view/log_view.h"
#include "app/log_save/line_time_prefix.h"
#include "app/log_save/log_recorder.h"
#include "app/log_save/save_job.h"
#include "app/serial_sender_app.h"
#include "app/shared_texts.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QWidget>

#include <iostream>

namespace {

const QString save_item_text = QStringLiteral("Enregistrer le journal…");
const QString save_title = QStringLiteral("Enregistrer le journal");
const QStringList save_filters = {QStringLiteral("Fichiers texte (*.txt *.log)"),
                                  QStringLiteral("Tous les fichiers (*)")};
const QString save_suffix = QStringLiteral("txt");
const QString record_item_text = QStringLiteral("Continuer l'enregistrement");
const QString progress_text = QStringLiteral("Enregistrement du journal dans %1…");
const QString cancel_text = QStringLiteral("Annuler");
const QString saved_text = QStringLiteral("✅ Journal enregistré : %1");
const QString save_failed_text = QStringLiteral("Impossible d'enregistrer le journal dans %1 :\n%2");
const QString recording_text = QStringLiteral("⏺ Enregistrement : %1");
const QString recording_failed_text = QStringLiteral("[ERREUR] Enregistrement : %1\n");
const QString quit_during_save_text =
    QStringLiteral("L'enregistrement du journal n'est pas terminé.\nQuitter l'annule.\n\nQuitter quand même ?");

// A save that ends within this time shows no progress dialog at all.
constexpr int progress_delay_ms = 400;
constexpr int progress_steps = 1000;

}  // namespace

LogSaving::LogSaving(SerialSenderApp& app, QObject* parent)
    : QObject(parent),
      app_(app),
      save_action_(new QAction(save_item_text, this)),
      record_action_(new QAction(record_item_text, this)),
      record_label_(new QLabel)
{
    // Anywhere in the window, whichever control has the focus.
    save_action_->setShortcut(QKeySequence::Save);
    save_action_->setShortcutContext(Qt::WindowShortcut);
    app_.root->addAction(save_action_);
    connect(save_action_, &QAction::triggered, this,
            [this] { SerialSenderApp::run_handler("save_log", [this] { save_log(); }); });
    record_action_->setCheckable(true);
    connect(record_action_, &QAction::toggled, this, [this](bool on) {
        SerialSenderApp::run_handler("set_recording", [this, on] { set_recording(on); });
    });

    record_label_->setObjectName("record_label");
    record_label_->setTextFormat(Qt::PlainText);
    record_label_->hide();

    progress_timer_.setInterval(50);
    connect(&progress_timer_, &QTimer::timeout, this, &LogSaving::show_progress);
    connect(app_.log_model.get(), &LogModel::appended, this,
            [this](qint64 first_block, qint64 old_length) { log_appended(first_block, old_length); });
    app_.root->installEventFilter(this);
}

LogSaving::~LogSaving()
{
    // A save that has not ended leaves nothing; a recording writes all it was
    // given. A window that goes without a close has no log left to say that
    // the last write failed: standard error says it.
    job_.reset();
    delete progress_.data();
    if (const std::optional<QString> error = end_recording())
        std::cerr << recording_failed_text.arg(*error).toStdString() << std::flush;
}

void LogSaving::save_log()
{
    if (job_)
        return;
    const std::optional<QString> path = app_.dialogs->save_file(save_title, save_filters, save_suffix);
    if (!path) {
        // The check that asked for this save is taken back.
        if (!recorder_)
            record_action_->setChecked(false);
        return;
    }
    // The format in force when the save starts holds for it and the recording after it.
    job_with_times_ = app_.text_area->times_shown();
    SaveJob::MakePrefix prefix;
    if (job_with_times_)
        prefix = [](const LogStore::Snapshot& snapshot) { return times_prefix(snapshot); };
    job_ = std::make_unique<SaveJob>(app_.log_model->store(), *path, app_.log_files, std::move(prefix), [this] {
        QMetaObject::invokeMethod(this, &LogSaving::save_finished, Qt::QueuedConnection);
    });
    save_action_->setEnabled(false);

    auto* progress = new QProgressDialog(progress_text.arg(QFileInfo(*path).fileName()), cancel_text, 0,
                                         progress_steps, app_.root);
    progress_ = progress;
    progress->setWindowTitle(save_title);
    // The window goes on while the file is written; Quitter asks.
    progress->setWindowModality(Qt::NonModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(progress_delay_ms);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, &LogSaving::cancel_save);
    progress_timer_.start();
}

void LogSaving::show_progress()
{
    if (!job_ || !progress_)
        return;
    const std::uint64_t total = std::max<std::uint64_t>(job_->total(), 1);
    progress_->setValue(int(job_->written() * progress_steps / total));
}

void LogSaving::cancel_save()
{
    if (job_)
        job_->cancel();
}

void LogSaving::save_finished()
{
    if (!job_ || !job_->finished())
        return;
    progress_timer_.stop();
    delete progress_.data();
    const std::unique_ptr<SaveJob> job = std::move(job_);
    save_action_->setEnabled(true);
    switch (job->end()) {
    case SaveJob::End::saved:
        app_.status_var->set(saved_text.arg(job->path()));
        // A recording under way into an older file ends there; it goes on in
        // the new one from where the save's text ends.
        stop_recording();
        saved_path_ = job->path();
        saved_to_ = job->saved_to();
        saved_with_times_ = job_with_times_;
        if (record_action_->isChecked())
            start_recording();
        return;
    case SaveJob::End::failed:
        app_.dialogs->show_error(error_title, save_failed_text.arg(job->path(), job->error()));
        break;
    case SaveJob::End::cancelled:
        break;
    }
    if (!recorder_)
        record_action_->setChecked(false);
}

void LogSaving::set_recording(bool on)
{
    if (!on) {
        stop_recording();
        return;
    }
    // A save under way starts the recording once it has saved.
    if (recorder_ || job_)
        return;
    if (saved_path_.isEmpty())
        save_log();
    else
        start_recording();
}

void LogSaving::start_recording()
{
    // A failure reported late, by a recording already replaced, is let go.
    const quint64 recording = ++recordings_;
    LogStore::Snapshot gap = app_.log_model->store().snapshot();
    LinePrefix prefix = saved_with_times_ ? times_prefix(gap, &recording_times_) : LinePrefix();
    recorder_ = std::make_unique<LogRecorder>(
        saved_path_, app_.log_files, std::move(prefix), saved_to_, std::move(gap),
        [this, recording](const QString& error) {
            QMetaObject::invokeMethod(
                this, [this, recording, error] { recording_failed(recording, error); }, Qt::QueuedConnection);
        });
    show_recording();
}

void LogSaving::stop_recording()
{
    const std::optional<QString> error = end_recording();
    show_recording();
    if (error)
        app_.append_to_text(recording_failed_text.arg(*error));
}

std::optional<QString> LogSaving::end_recording()
{
    if (!recorder_)
        return std::nullopt;
    // Hands over the last text and waits until it is written or has failed.
    recorder_->stop();
    std::optional<QString> error;
    if (recorder_->failed())
        error = recorder_->error();
    // A later recording into the same file goes on from here; after a
    // failure what the file holds is unknown, and the next one starts with a save.
    saved_to_ = recorder_->added_to();
    if (error)
        saved_path_.clear();
    recorder_.reset();
    recording_times_.reset();
    return error;
}

void LogSaving::recording_failed(quint64 recording, const QString& error)
{
    if (!recorder_ || recording != recordings_)
        return;
    recorder_.reset();
    recording_times_.reset();
    // What the file holds is unknown now: the next recording starts with a save.
    saved_path_.clear();
    record_action_->setChecked(false);
    show_recording();
    app_.append_to_text(recording_failed_text.arg(error));
}

void LogSaving::show_recording()
{
    if (!recorder_) {
        record_label_->hide();
        return;
    }
    const QString text = recording_text.arg(QFileInfo(recorder_->path()).fileName());
    record_label_->setText(text);
    record_label_->setAccessibleName(text);
    record_label_->setToolTip(recorder_->path());
    record_label_->show();
}

LinePrefix LogSaving::times_prefix(const LogStore::Snapshot& snapshot, std::shared_ptr<LineTimeSource>* source)
{
    auto times = std::make_shared<LineTimeSource>(snapshot);
    if (source)
        *source = times;
    return line_time_prefix(times, [](LineTime time) { return (line_time_text(time, true) + ' ').toStdString(); });
}

void LogSaving::log_appended(qint64 first_block, qint64 old_length)
{
    if (!recorder_)
        return;
    const LogModel& model = *app_.log_model;
    if (recording_times_) {
        // The lines whose first byte came with this text, and their times.
        const LogStore& store = model.store();
        const quint64 old_end = recorder_->added_to().byte;
        for (qint64 block = first_block; block < store.block_count(); ++block) {
            if (!store.block_starts_line(block) || store.block_start(block) < old_end)
                continue;
            if (const std::optional<LineTime> time = model.line_time(block))
                recording_times_->add(store.block_start(block), *time);
        }
    }
    const QByteArray text = model.text(old_length, model.length()).toUtf8();
    recorder_->add(std::string_view(text.constData(), std::size_t(text.size())));
    // One hand-over per turn of the event loop: a drain's chunks go together.
    if (!flush_queued_) {
        flush_queued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                flush_queued_ = false;
                if (recorder_)
                    recorder_->flush();
            },
            Qt::QueuedConnection);
    }
}

bool LogSaving::may_quit()
{
    if (!ask_to_quit())
        return false;
    end_for_quit();
    return true;
}

bool LogSaving::ask_to_quit()
{
    return !job_ || app_.dialogs->ask_yes_no(confirmation_title, quit_during_save_text);
}

void LogSaving::end_for_quit()
{
    if (!job_)
        return;
    progress_timer_.stop();
    job_.reset();
    delete progress_.data();
    save_action_->setEnabled(true);
}

bool LogSaving::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != app_.root || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (!may_quit()) {
        event->ignore();
        return true;
    }
    // The window goes: Quitter has put the board's last text in the log, and
    // a box can still say that the file did not get all of it.
    const QString path = recorder_ ? recorder_->path() : QString();
    const std::optional<QString> error = end_recording();
    show_recording();
    if (error)
        app_.dialogs->show_error(error_title, save_failed_text.arg(path, *error));
    return false;
}
