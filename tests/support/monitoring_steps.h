#pragma once
// The steps of a monitoring test as the operator takes them, on the
// production window and a simulated board: the labels of the monitoring
// button, starting on the board, unplugging it under a running reader.

#include "support/board_simulator.h"
#include "support/patience.h"
#include "support/test_window.h"

#include <QString>

inline const QString start_label = QStringLiteral("Démarrer surveillance");
inline const QString stop_label = QStringLiteral("Arrêter surveillance");
inline const QString read_error_start = QStringLiteral("[ERREUR] Lecture série : ");

QString board_port(const BoardSimulator& board);

// Starts monitoring on the board as the operator would; true when it is active.
bool start_on(TestWindow& window, const BoardSimulator& board);

// Unplugs the board while monitoring runs, then waits until the reader has
// ended and the queue has drained into the log, which then holds the reader's
// error line, whole. False when that does not come within wait_ms.
bool unplug_and_wait(TestWindow& window, BoardSimulator& board);
