#pragma once
// Texts the operator sees from more than one subsystem: the titles of the
// message boxes, one set for the whole program, and the refusal of an empty
// port name, which monitoring and programming both give. A text shown in one
// place stays beside the code that shows it.

#include <QString>

inline const QString error_title = QStringLiteral("Erreur");
inline const QString warning_title = QStringLiteral("Attention");
inline const QString confirmation_title = QStringLiteral("Confirmation");
inline const QString bootloader_title = QStringLiteral("Mode Bootloader");
inline const QString permission_title = QStringLiteral("Erreur de permissions");

inline const QString no_port_text = QStringLiteral("Aucun port sélectionné !");
