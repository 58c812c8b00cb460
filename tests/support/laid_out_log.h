#pragma once
// The log's layers below the widget, wired as the view wires them: a store,
// its rows at an explicit width in the application's font, and navigation.
// Counting is driven by the test's own calls.

#include "app/log_rows/log_layout.h"
#include "app/log_rows/log_navigation.h"
#include "app/log_store/log_store.h"

#include <QApplication>
#include <QStringList>

struct LaidOutLog {
    explicit LaidOutLog(int width, const QStringList& chunks = {}) : layout(store), navigation(store, layout)
    {
        layout.set_format(QApplication::font(), width);
        layout.count_all();
        for (const QString& chunk : chunks)
            append(chunk);
    }

    void append(const QString& text) { layout.text_appended(store.append(text)); }

    LogStore store;
    LogLayout layout;
    LogNavigation navigation;
};
