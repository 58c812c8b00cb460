// Operations of SerialSenderApp: browse_bin_file and program_arduino
// ("Parcourir...", "Programmer").

#include "app/serial_sender_app.h"
#include "app/shared_texts.h"

#include "flashing/bossac_command.h"
#include "flashing/bossac_tool.h"
#include "flashing/process_runner.h"

#include <QFileInfo>

#include <exception>

namespace {

const QString dialog_title = QStringLiteral("Sélectionner un fichier .bin");
const QString binary_filter = QStringLiteral("Fichiers binaires (*.bin)");
// Qt's "*.*" hides names without a dot except on Windows.
const QString all_files_filter_windows = QStringLiteral("Tous les fichiers (*.*)");
const QString all_files_filter = QStringLiteral("Tous les fichiers (*)");

const QString no_file_text = QStringLiteral("Aucun fichier .bin sélectionné !");
const QString missing_file_text = QStringLiteral("Fichier introuvable : ");
const QString not_bin_text = QStringLiteral("Le fichier sélectionné n'est pas un .bin. Continuer ?");

const QString bootloader_text = QStringList{
    "⚠️ **Action requise :**",
    "",
    "1. Appuyez **2x rapidement** sur le bouton **RESET** de l'Arduino 33 IoT.",
    "2. La LED **clignote** quand le mode bootloader est actif.",
    "3. Cliquez sur **OK** une fois en mode bootloader.",
    "",
    "⚠️ Le port série peut changer. Vérifiez le bon port si nécessaire.",
}.join('\n');

const QString running_status = QStringLiteral("🔄 Programmation en cours...");
const QString success_line = QStringLiteral("✅ **Programmation réussie !**\n");
const QString success_status = QStringLiteral("✅ Programmation terminée");
const QString failure_line = QStringLiteral("❌ **Échec de la programmation**\n");
const QString failure_status = QStringLiteral("❌ Erreur de programmation");
const QString timeout_line = QStringLiteral("❌ **Timeout** : La programmation a pris trop de temps.\n");
const QString timeout_status = QStringLiteral("❌ Timeout");
const QString unexpected_line = QStringLiteral("❌ **Erreur inattendue** : ");
const QString unexpected_status = QStringLiteral("❌ Erreur");

// The run's output as the log shows it, or why it cannot be shown.
struct Outcome {
    QString output;
    QString error;
};

Outcome decode_outputs(const ProcessRun& run)
{
    const std::optional<QString> out = decode_tool_output(run.standard_output);
    if (!out)
        return {{}, "bossac standard output does not decode in the system encoding"};
    const std::optional<QString> err = decode_tool_output(run.standard_error);
    if (!err)
        return {{}, "bossac standard error does not decode in the system encoding"};
    return {*out + *err, {}};
}

}  // namespace

void SerialSenderApp::browse_bin_file()
{
    const QString all_files = platform.is_windows() ? all_files_filter_windows : all_files_filter;
    if (const std::optional<QString> chosen = dialogs->open_file(dialog_title, {binary_filter, all_files}))
        bin_file_var->set(*chosen);
}

void SerialSenderApp::program_arduino()
{
    const QString firmware = bin_file_var->get();
    if (firmware.isEmpty()) {
        dialogs->show_warning(warning_title, no_file_text);
        return;
    }
    if (!QFileInfo(firmware).isFile()) {
        dialogs->show_error(error_title, missing_file_text + firmware);
        return;
    }
    if (!firmware.toLower().endsWith(".bin") && !dialogs->ask_yes_no(confirmation_title, not_bin_text))
        return;
    const QString port = port_var->get();
    if (port.isEmpty()) {
        dialogs->show_error(error_title, no_port_text);
        return;
    }
    const std::optional<CheckedTool> tool = check_bossac_tool(*this);
    if (!tool)
        return;
    if (!dialogs->ask_ok_cancel(bootloader_title, bootloader_text))
        return;

    append_to_text("--- Programmation de " + QFileInfo(firmware).fileName() + " sur " + port + " ---\n");
    status_var->set(running_status);
    try {
        const QStringList command = programming_command(tool->command, firmware, port, tool->version);
        append_to_text("Commande : " + command_for_log(command) + "\n");

        // Blocks the GUI thread on purpose: the window waits for the tool.
        const ProcessRun run = run_process(command, flash_limits.programming);
        if (run.end == ProcessRun::End::TimedOut) {
            append_to_text(timeout_line);
            status_var->set(timeout_status);
            return;
        }
        if (run.end == ProcessRun::End::NoSuchFile || run.end == ProcessRun::End::StartFailed) {
            append_to_text(unexpected_line + run.error + "\n");
            status_var->set(unexpected_status);
            return;
        }
        const Outcome outcome = decode_outputs(run);
        if (!outcome.error.isEmpty()) {
            append_to_text(unexpected_line + outcome.error + "\n");
            status_var->set(unexpected_status);
            return;
        }
        append_to_text("Sortie bossac:\n" + outcome.output + "\n");
        if (run.succeeded()) {
            append_to_text(success_line);
            status_var->set(success_status);
        } else {
            append_to_text(failure_line);
            status_var->set(failure_status);
        }
    } catch (const std::exception& error) {
        append_to_text(unexpected_line + QString::fromUtf8(error.what()) + "\n");
        status_var->set(unexpected_status);
    }
}
