#pragma once
// Operations of SerialSenderApp: get_bossac_path (declared with the class), and
// the tool check that program_arduino runs before the operator is asked to put
// the board into its boot loader.

#include <QString>
#include <QVersionNumber>

#include <optional>

class SerialSenderApp;

struct CheckedTool {
    // What to run: a path, or the bare name "bossac".
    QString command;
    // The version its help text names, if any.
    std::optional<QVersionNumber> version;
};

// The tool to run, or nothing once the box that says why not has been shown.
// A start failure other than a missing file is not handled: it throws.
std::optional<CheckedTool> check_bossac_tool(SerialSenderApp& app);
