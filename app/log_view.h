#pragma once
// The response log pane: plain text, word wrap, vertical scroll bar only,
// read-only for the operator (selection and copy still work).

#include <QPlainTextEdit>

class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // Adds `text` at the end, unchanged: a chunk without a line break
    // continues the last line.
    void append_text(const QString& text);
    void scroll_to_end();
    // The whole log.
    QString text() const;
};
