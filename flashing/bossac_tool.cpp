// Operations of SerialSenderApp: get_bossac_path, and the steps of the tool
// check of program_arduino.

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

}  // namespace

std::optional<QString> shipped_bossac(SerialSenderApp& app)
{
    if (const std::optional<QString> resources = app.platform.resource_dir()) {
        const QString shipped = QDir(*resources).filePath(tool_name);
        if (is_regular_file(shipped))
            return shipped;
    }
    const QString beside_program = QDir(QFileInfo(app.platform.program_dir()).absoluteFilePath()).filePath(tool_name);
    if (is_regular_file(beside_program))
        return beside_program;
    return std::nullopt;
}

QStringList which_bossac_command()
{
    return {"which", tool_name};
}

std::optional<QString> bossac_found_by_which(const ProcessRun& run)
{
    if (!run.succeeded())
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = QString(utf8.decode(run.standard_output)).trimmed();
    if (utf8.hasError() || !is_regular_file(path))
        return std::nullopt;
    return path;
}

QString bare_bossac_name()
{
    return tool_name;
}

QString SerialSenderApp::get_bossac_path()
{
    if (const std::optional<QString> shipped = shipped_bossac(*this))
        return *shipped;
    // Its complaints are for the operator's terminal, not for us.
    if (const std::optional<QString> found =
            bossac_found_by_which(run_process(which_bossac_command(), flash_limits.which, ErrorChannel::Forwarded)))
        return *found;
    return tool_name;
}

std::optional<QString> bossac_to_probe(SerialSenderApp& app, QString command)
{
    if (app.platform.is_windows())
        return command;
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
    return command;
}

QStringList bossac_probe_command(const QString& command)
{
    return {command, "--help"};
}

std::optional<CheckedTool> judge_bossac_probe(SerialSenderApp& app, const QString& command, const ProcessRun& probe)
{
    // bossac has no version option and ends "--help" with status 1: starting
    // and ending by itself is what shows that it works.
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
