// The rule that tells the board back among the ports, whatever its name.

#include "support/same_board_cases.h"

#include <QTest>

// Lets QTest store the struct in a QVariant, which addColumn and QFETCH need for their typed
// columns.
Q_DECLARE_METATYPE(SameBoardCase)

class TestSameBoard : public QObject {
    Q_OBJECT
private slots:
    void same_board_port_data()
    {
        QTest::addColumn<SameBoardCase>("example");
        for (const SameBoardCase& example : same_board_cases())
            QTest::newRow(example.name) << example;
    }

    void same_board_port()
    {
        QFETCH(SameBoardCase, example);
        // The leading :: is needed: inside the class the plain name finds this test slot, which
        // hides the free function under test.
        const std::optional<std::string> found = ::same_board_port(example.board, example.ports);
        QCOMPARE(QString::fromStdString(found.value_or("(none)")),
                 QString::fromStdString(example.expected.value_or("(none)")));
    }

    // The ports' order never decides which one is the board.
    void same_board_port_ignores_order_data() { same_board_port_data(); }

    void same_board_port_ignores_order()
    {
        QFETCH(SameBoardCase, example);
        // Ports A, B, C are passed as C, B, A and must give the same expected answer, including no
        // port at all, which both sides turn into "(none)".
        std::vector<PortSighting> reversed(example.ports.rbegin(), example.ports.rend());
        QCOMPARE(QString::fromStdString(::same_board_port(example.board, reversed).value_or("(none)")),
                 QString::fromStdString(example.expected.value_or("(none)")));
    }
};

QTEST_MAIN(TestSameBoard)
#include "test_same_board.moc"
