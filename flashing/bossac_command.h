#pragma once
// Library, no widget: pure helpers around the `bossac` command line: the
// programming command, the version its help text names, the log form of a
// command, and the decoding of its output. No process either.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVersionNumber>

#include <optional>

// The version named by the help text ("... (BOSSA) Version 1.9.1"), or nothing
// when the text names none.
std::optional<QVersionNumber> parse_bossac_version(const QString& help_text);

// From 1.9 on, bossac writes at address 0 unless given an offset, which would
// overwrite the board's boot loader (it occupies the first 8 KB).
bool needs_flash_offset(const std::optional<QVersionNumber>& version);

// The argument list of the programming run; `tool` is its first element.
QStringList programming_command(const QString& tool, const QString& firmware, const QString& port,
                                const std::optional<QVersionNumber>& version);

// The command as the log shows it: elements joined by single blanks, unquoted.
QString command_for_log(const QStringList& command);

// The tool's output as text in the system's encoding, with CR LF and lone CR
// turned into LF; nothing when the bytes do not decode.
std::optional<QString> decode_tool_output(const QByteArray& bytes);
