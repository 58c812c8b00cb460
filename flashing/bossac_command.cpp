// Library, no widget: the bossac command line, its version and its output as
// text.

#include "flashing/bossac_command.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// Where bossac 1.9 and later start writing unless told: the first byte after the boot loader.
const QString flash_offset_option = QStringLiteral("--offset=0x2000");

}  // namespace

std::optional<QVersionNumber> parse_bossac_version(const QString& help_text)
{
    static const QRegularExpression version_line(
        QStringLiteral(R"(\(BOSSA\)\s+Version\s+(\d+(?:\.\d+)*))"));
    const QRegularExpressionMatch match = version_line.match(help_text);
    if (!match.hasMatch())
        return std::nullopt;
    return QVersionNumber::fromString(match.captured(1));
}

bool needs_flash_offset(const std::optional<QVersionNumber>& version)
{
    return version && *version >= QVersionNumber(1, 9);
}

QStringList programming_command(const QString& tool, const QString& firmware, const QString& port,
                                const std::optional<QVersionNumber>& version)
{
    QStringList command{tool, "-i", "-d", "-U", "-e", "-w", "-v"};
    if (needs_flash_offset(version))
        command << flash_offset_option;
    // bossac reads options with getopt: the short "-p=" form would make "=" part of the port name.
    command << "-b" << firmware << "-R" << "--port=" + port;
    return command;
}

QString command_for_log(const QStringList& command)
{
    return command.join(' ');
}

std::optional<QString> decode_tool_output(const QByteArray& bytes)
{
    // Stateless, so a sequence cut off at the end counts as an error too; an
    // initial byte-order mark is kept as the tool wrote it.
    QStringDecoder decoder(QStringDecoder::System,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
