// Operations of SerialSenderApp: browse_bin_file and program_arduino
// ("Parcourir...", "Programmer"): the file dialog and the checks of the
// inputs; the rest of the workflow is a ProgrammingSession.

#include "app/serial_sender_app.h"
#include "app/shared_texts.h"

#include "flashing/programming_session.h"
#include "serial_link/port_filter.h"

#include <QFileInfo>

namespace {

const QString dialog_title = QStringLiteral("Sélectionner un fichier .bin");
const QString binary_filter = QStringLiteral("Fichiers binaires (*.bin)");
// Qt's "*.*" hides names without a dot except on Windows.
const QString all_files_filter_windows = QStringLiteral("Tous les fichiers (*.*)");
const QString all_files_filter = QStringLiteral("Tous les fichiers (*)");

const QString no_file_text = QStringLiteral("Aucun fichier .bin sélectionné !");
const QString missing_file_text = QStringLiteral("Fichier introuvable : ");
const QString not_bin_text = QStringLiteral("Le fichier sélectionné n'est pas un .bin. Continuer ?");

const QString quit_during_run_text = QStringList{
    "⚠️ **Programmation en cours**",
    "",
    "Quitter maintenant arrête bossac : la carte ne sera pas programmée.",
    "Quitter quand même ?",
}.join('\n');

}  // namespace

void SerialSenderApp::browse_bin_file()
{
    const QString all_files = platform.is_windows() ? all_files_filter_windows : all_files_filter;
    if (const std::optional<QString> chosen = dialogs->open_file(dialog_title, {binary_filter, all_files}))
        bin_file_var->set(*chosen);
}

void SerialSenderApp::program_arduino()
{
    // The button is disabled during a run; a call from elsewhere waits for the run too.
    if (programming_under_way())
        return;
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
    // A placeholder entry stands for no port.
    if (port.isEmpty() || is_port_placeholder(port)) {
        dialogs->show_error(error_title, no_port_text);
        return;
    }
    // The last run's selection need not follow its board any more.
    if (following_)
        following_->abandon();
    // The rest waits for programs: it goes on in the session, beside the event loop.
    programming_ = new ProgrammingSession(*this, firmware, port);
    programming_->start();
}

bool SerialSenderApp::programming_under_way() const
{
    return !programming_.isNull();
}

bool SerialSenderApp::may_end_programming_to_quit()
{
    if (!programming_under_way())
        return true;
    asking_to_end_run_ = true;
    const bool yes = dialogs->ask_yes_no_default_no(confirmation_title, quit_during_run_text);
    asking_to_end_run_ = false;
    // A run that ended while the question was open closed it: its outcome is for the operator to see.
    return yes && programming_under_way();
}

void SerialSenderApp::end_programming_to_quit()
{
    if (programming_)
        programming_->abandon();
    if (following_)
        following_->abandon();
}
