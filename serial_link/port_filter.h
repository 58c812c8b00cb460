#pragma once
// Library, no widget: which device names the port menu offers, its
// placeholders, what each entry says of its port, and the line printed on
// standard output at each refresh.

#include "serial_link/same_board.h"

#include <QString>
#include <QStringList>

#include <vector>

inline const QString no_port_found = QStringLiteral("Aucun port trouvé");
inline const QString no_usb_port_found = QStringLiteral("Aucun port USB trouvé");

// The ports offered to the operator, in the platform's order: on Windows every
// COM port, elsewhere only USB serial devices; a placeholder when none is left.
QStringList filter_port_names(const QStringList& device_names, bool windows);

// The same filter over listed ports, identities kept; empty when a placeholder is due.
std::vector<ListedPort> filter_ports(const std::vector<ListedPort>& listed, bool windows);

// A placeholder of the menu stands for no port: it is never probed, opened or
// handed to the flasher.
bool is_port_placeholder(const QString& entry);

// What the menu shows for each of `ports` (the offered ones, in order): the
// device name, then what its identity says, "/dev/ttyACM0 — Arduino NANO 33 IoT";
// the name alone for a port without identity. The boot loader says so, and
// two boards of one product are told apart by the end of their serial numbers.
QStringList port_labels(const std::vector<ListedPort>& ports);

// One line for standard output: ['/dev/ttyACM0', '/dev/ttyUSB1']
QString format_port_list(const QStringList& ports);
