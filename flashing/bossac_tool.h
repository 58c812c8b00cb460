#pragma once
// Operations of SerialSenderApp: get_bossac_path (declared with the class),
// and the steps of the tool check that program_arduino runs before the
// operator is asked to put the board into its boot loader. The steps that
// run a program (`which`, the probe) are left to the caller, which runs them
// without blocking; these functions judge what they gave.

#include "flashing/process_runner.h"

#include <QString>
#include <QStringList>
#include <QVersionNumber>

#include <optional>

class SerialSenderApp;

struct CheckedTool {
    // What to run: a path, or the bare name "bossac".
    QString command;
    // The version its help text names, if any.
    std::optional<QVersionNumber> version;
};

// The first two places get_bossac_path looks: the resource folder, then the
// program's own; nothing when the tool is in neither.
std::optional<QString> shipped_bossac(SerialSenderApp& app);

// get_bossac_path's third place: the argument list that asks `which`, and
// the path its run gives, when that path is a file.
QStringList which_bossac_command();
std::optional<QString> bossac_found_by_which(const ProcessRun& run);

// The bare name, the last resort of get_bossac_path.
QString bare_bossac_name();

// The file tests of the check (not on Windows): the command to probe, or
// nothing once the box that says why not has been shown.
std::optional<QString> bossac_to_probe(SerialSenderApp& app, QString command);

// The probe's argument list.
QStringList bossac_probe_command(const QString& command);

// What the probe's run says: the tool to run, or nothing once the box that
// says why not has been shown. A start failure other than a missing file is
// not handled: it throws.
std::optional<CheckedTool> judge_bossac_probe(SerialSenderApp& app, const QString& command, const ProcessRun& probe);
