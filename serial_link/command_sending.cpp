// Operations of SerialSenderApp: send_command and send_custom_command, which
// write a preset or the typed command to the board through the open connection,
// and the walk through the typed commands sent that Up and Down make.

#include "app/serial_sender_app.h"
#include "app/shared_texts.h"

namespace {

const QString not_monitoring_text = QStringLiteral("La surveillance n'est pas active. Démarrez-la d'abord !");
const QString empty_command_text = QStringLiteral("Aucune commande saisie !");
const QString send_failed_text = QStringLiteral("Impossible d'envoyer la commande :\n%1");
const QString sent_line = QStringLiteral(">>> Commande envoyée : %1\n");
const QString custom_sent_line = QStringLiteral(">>> Commande personnalisée envoyée : %1\n");
const QString sent_status = QStringLiteral("✅ Commande envoyée : %1");
const QString send_failed_status = QStringLiteral("❌ Erreur d'envoi");

// Writes `cmd` as UTF-8, exactly as given, and pushes it out to the board.
void write_command(SerialSenderApp& app, const QString& cmd)
{
    std::shared_ptr<SerialConnection> conn = app.serial_conn->get();
    conn->write(cmd.toStdString());
    conn->flush();
}

void report_send_failure(SerialSenderApp& app, const SerialError& error)
{
    app.dialogs->show_error(error_title, send_failed_text.arg(QString::fromUtf8(error.what())));
    app.status_var->set(send_failed_status);
}

}  // namespace

void SerialSenderApp::send_command()
{
    if (!monitoring->load()) {
        dialogs->show_warning(warning_title, not_monitoring_text);
        return;
    }
    const QString cmd = command_var->get();
    try {
        write_command(*this, cmd);
        append_to_text(sent_line.arg(cmd));
        status_var->set(sent_status.arg(cmd));
    } catch (const SerialError& error) {
        report_send_failure(*this, error);
    }
}

void SerialSenderApp::send_custom_command()
{
    if (!monitoring->load()) {
        dialogs->show_warning(warning_title, not_monitoring_text);
        return;
    }
    const QString cmd = custom_command_var->get();
    if (cmd.isEmpty()) {
        dialogs->show_warning(warning_title, empty_command_text);
        return;
    }
    try {
        write_command(*this, cmd);
        // Only what reached the board, as a terminal keeps what it ran; a
        // command refused or failed stays in the entry anyway.
        command_history.record(cmd);
        append_to_text(custom_sent_line.arg(cmd));
        status_var->set(sent_status.arg(cmd));
        custom_command_var->set(QString());
    } catch (const SerialError& error) {
        report_send_failure(*this, error);
    }
}

void SerialSenderApp::recall_older_command()
{
    if (const std::optional<QString> text = command_history.older(custom_command_var->get()))
        custom_command_var->set(*text);
}

void SerialSenderApp::recall_newer_command()
{
    if (const std::optional<QString> text = command_history.newer(custom_command_var->get()))
        custom_command_var->set(*text);
}
