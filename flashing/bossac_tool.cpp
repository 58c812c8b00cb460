// Operations of SerialSenderApp: get_bossac_path, and check_bossac_tool, the
// tool check of program_arduino.

#include "flashing/bossac_tool.h"

#include "app/serial_sender_app.h"
#include "app/shared_texts.h"
#include "flashing/bossac_command.h"
#include "flashing/process_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <stdexcept>

namespace {

const QString tool_name = QStringLiteral("bossac");

const QString not_found_text = QStringList{
    "❌ **bossac non trouvé ou non exécutable**",
    "",
    "Pour flasher l'Arduino, **bossac** est requis.",
    "",
    "📌 **Solutions sous Linux (Kubuntu) :**",
    "1. Installez bossac depuis les dépôts :",
    "   sudo apt install bossa-cli",
    "2. Ou téléchargez-le depuis :",
    "   https://github.com/shumatech/BOSSA/releases",
    "   Puis exécutez : chmod +x bossac",
    "3. Placez **bossac** dans /usr/local/bin/ ou dans le même dossier que cette application.",
    "4. Redémarrez l'application.",
}.join('\n');

QString not_executable_text(const QString& command)
{
    return "❌ **" + command + " n'est pas exécutable**\n\nExécutez :\nchmod +x " + command;
}

// Follows symbolic links; a path that cannot be examined is no file.
bool is_regular_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Where `which` finds bossac on the search path, or nothing.
std::optional<QString> which_bossac(std::chrono::milliseconds limit)
{
    // Its complaints are for the operator's terminal, not for us.
    const ProcessRun run = run_process({"which", tool_name}, limit, ErrorChannel::Forwarded);
    if (!run.succeeded())
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = QString(utf8.decode(run.standard_output)).trimmed();
    if (utf8.hasError())
        return std::nullopt;
    return path;
}

}  // namespace

QString SerialSenderApp::get_bossac_path()
{
    if (const std::optional<QString> resources = platform.resource_dir()) {
        const QString shipped = QDir(*resources).filePath(tool_name);
        if (is_regular_file(shipped))
            return shipped;
    }
    const QString beside_program = QDir(QFileInfo(platform.program_dir()).absoluteFilePath()).filePath(tool_name);
    if (is_regular_file(beside_program))
        return beside_program;
    if (const std::optional<QString> found = which_bossac(flash_limits.which); found && is_regular_file(*found))
        return *found;
    return tool_name;
}

std::optional<CheckedTool> check_bossac_tool(SerialSenderApp& app)
{
    QString command = app.get_bossac_path();
    if (!app.platform.is_windows()) {
        if (!is_regular_file(command))
            command = tool_name;
        // The bare name is tested in the working directory, even though it is
        // then run from the search path.
        if (!is_regular_file(command)) {
            app.dialogs->show_error(error_title, not_found_text);
            return std::nullopt;
        }
        if (!QFileInfo(command).isExecutable()) {
            app.dialogs->show_error(error_title, not_executable_text(command));
            return std::nullopt;
        }
    }

    // bossac has no version option and ends "--help" with status 1: starting
    // and ending by itself is what shows that it works.
    const ProcessRun probe = run_process({command, "--help"}, app.flash_limits.probe);
    switch (probe.end) {
    case ProcessRun::End::Exited:
        break;
    case ProcessRun::End::StartFailed:
        throw std::runtime_error(probe.error.toStdString());
    case ProcessRun::End::NoSuchFile:
    case ProcessRun::End::Signalled:
    case ProcessRun::End::TimedOut:
        app.dialogs->show_error(error_title, not_found_text);
        return std::nullopt;
    }
    const QString help = QString::fromLocal8Bit(probe.standard_output + '\n' + probe.standard_error);
    return CheckedTool{command, parse_bossac_version(help)};
}
