#pragma once
// What a start of monitoring and its resumption on the board come back share:
// the status they set and the read time-out they open the port with.

#include <QString>

#include <chrono>

inline const QString monitoring_active_status = QStringLiteral("🔍 Surveillance active");
inline constexpr std::chrono::milliseconds monitoring_read_timeout{100};
