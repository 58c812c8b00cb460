#pragma once
// An observable text value bound to controls: what the operator types or picks
// changes the value at once, and setting the value changes what is shown.

#include <QObject>
#include <QString>

class QLabel;
class QLineEdit;

class TextValue : public QObject {
    Q_OBJECT
public:
    explicit TextValue(const QString& initial = {}, QObject* parent = nullptr);

    QString get() const { return value_; }
    void set(const QString& value);

signals:
    void changed(const QString& value);

private:
    QString value_;
};

void bind_line_edit(QLineEdit* edit, TextValue* value);
void bind_label(QLabel* label, TextValue* value);
