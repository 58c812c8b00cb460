#pragma once
// Library, no widget: which device names the port menu offers, its
// placeholders, and the line printed on standard output at each refresh.

#include <QString>
#include <QStringList>

inline const QString no_port_found = QStringLiteral("Aucun port trouvé");
inline const QString no_usb_port_found = QStringLiteral("Aucun port USB trouvé");

// The ports offered to the operator, in the platform's order: on Windows every
// COM port, elsewhere only USB serial devices; a placeholder when none is left.
QStringList filter_port_names(const QStringList& device_names, bool windows);

// One line for standard output: ['/dev/ttyACM0', '/dev/ttyUSB1']
QString format_port_list(const QStringList& ports);
