#pragma once
// The find bar under the log: "Rechercher :", the entry, "Précédent",
// "Suivant", the result text and "Fermer". It searches nothing itself: it
// says what the operator asks for (the text as it is typed, next, previous,
// close) and shows the results it is given. Enter in the entry asks for the
// next match, Shift+Enter for the previous one; Escape anywhere in the bar,
// or "Fermer", hides it and says so, so that the log can take the focus back.
// The result text is a label whose accessible name is its text, so each new
// result reaches assistive technology as a change of name, as the status line
// does.

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
struct SearchReport;

inline const QString find_label_text = QStringLiteral("Rechercher :");
inline const QString find_previous_text = QStringLiteral("Précédent");
inline const QString find_next_text = QStringLiteral("Suivant");
inline const QString find_close_text = QStringLiteral("Fermer");
inline const QString find_none_text = QStringLiteral("Aucun résultat");

// "{i} sur {n}" once the match's place and the count are both known, "au
// moins {n} résultats" while the count goes on, "Aucun résultat" when the log
// holds none; empty while nothing is known yet, and when there is no search.
QString find_result_text(const SearchReport& report);

class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QWidget* parent = nullptr);

    QString text() const;
    QLineEdit* entry() const { return entry_; }
    // Its controls in reading order, as Tab visits them.
    QList<QWidget*> controls() const;

public slots:
    // Shows the bar and puts the focus in the entry, its text selected.
    void open();
    // Hides the bar and emits closed().
    void close_bar();
    void show_report(const SearchReport& report);
    void set_result_text(const QString& text);

signals:
    // The search text, at each change (empty: no search).
    void text_changed(const QString& text);
    void next_requested();
    void previous_requested();
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* entry_ = nullptr;
    QPushButton* previous_btn_ = nullptr;
    QPushButton* next_btn_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* close_btn_ = nullptr;
};
