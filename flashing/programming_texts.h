/*
 * Holds constant French strings and no logic; the session picks one per outcome, and a failed or
 * timed-out run pairs a `_line` for the log with a `_status` for the status line. Log texts carry
 * their own newline, except unexpected_line, and statuses have none. Texts with %1 are templates
 * completed by QString::arg, so a reworded one must keep its marker.
 */
#pragma once
// The texts a programming session writes into the log, the status line and
// its progress bar; shared by the session's files, used nowhere else.

#include <QString>
#include <QStringList>

namespace programming_texts {

inline const QString bootloader_text = QStringList{
    "⚠️ **Action requise :**",
    "",
    "1. Appuyez **2x rapidement** sur le bouton **RESET** de l'Arduino 33 IoT.",
    "2. La LED **clignote** quand le mode bootloader est actif.",
    "3. Cliquez sur **OK** une fois en mode bootloader.",
    "",
    "⚠️ Le port série peut changer. Vérifiez le bon port si nécessaire.",
}.join('\n');

inline const QString running_status = QStringLiteral("🔄 Programmation en cours...");
// Logged from the job's `started` handler, so a program that did not start leaves no empty output
// heading.
inline const QString output_head = QStringLiteral("Sortie bossac:\n");
inline const QString success_line = QStringLiteral("✅ **Programmation réussie !**\n");
inline const QString success_status = QStringLiteral("✅ Programmation terminée");
inline const QString failure_line = QStringLiteral("❌ **Échec de la programmation**\n");
inline const QString failure_status = QStringLiteral("❌ Erreur de programmation");
// Replaces failure_status when the port programmed was still a boot loader at the last look; %1 is
// that port.
inline const QString failure_in_bootloader_status =
    QStringLiteral("❌ Erreur de programmation — carte en mode bootloader sur %1");
// Follows failure_line only when a reason is known: the last non-blank standard error line, else
// bossac's "Verify failed" line.
inline const QString reason_line = QStringLiteral("Raison : %1\n");
inline const QString unplugged_line = QStringLiteral("[ERREUR] La carte a été débranchée pendant la programmation\n");
inline const QString timeout_line = QStringLiteral("❌ **Timeout** : La programmation a pris trop de temps.\n");
inline const QString timeout_status = QStringLiteral("❌ Timeout");
// Left without a newline because the caller appends the cause and then "\n".
inline const QString unexpected_line = QStringLiteral("❌ **Erreur inattendue** : ");
inline const QString unexpected_status = QStringLiteral("❌ Erreur");

inline const QString searching_status = QStringLiteral("🔍 Recherche du port du bootloader...");
inline const QString searching_format = QStringLiteral("Recherche du port du bootloader...");
inline const QString bootloader_found_line = QStringLiteral("--- Bootloader détecté sur %1 ---\n");
inline const QString no_new_port_line =
    QStringLiteral("--- Aucun nouveau port détecté : programmation sur le port sélectionné %1 ---\n");
inline const QString no_port_list_line =
    QStringLiteral("--- Liste des ports indisponible : programmation sur le port sélectionné %1 ---\n");
inline const QString cancelled_line = QStringLiteral("--- Programmation annulée ---\n");
inline const QString cancelled_status = QStringLiteral("❌ Programmation annulée");

// What the progress bar says: before bossac names a phase, in each phase
// before its first count, and once the pages are counted.
inline const QString connecting_format = QStringLiteral("Connexion au bootloader...");
inline const QString erase_format = QStringLiteral("Effacement de la mémoire flash...");
inline const QString write_format = QStringLiteral("Écriture...");
inline const QString verify_format = QStringLiteral("Vérification...");
// QProgressBar itself fills in %v with its value and %m with its maximum: 12 pages done of 40
// reads "Écriture : 12/40 pages".
inline const QString write_pages_format = QStringLiteral("Écriture : %v/%m pages");
inline const QString verify_pages_format = QStringLiteral("Vérification : %v/%m pages");
// Used when pages are counted outside the write and verify phases, or before any phase is known.
inline const QString pages_format = QStringLiteral("%v/%m pages");

}  // namespace programming_texts
