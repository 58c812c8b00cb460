// The selection the port menu keeps as the list changes: the chosen board
// found again by the "same board" rule, kept from the last run or picked now.

#include "serial_link/port_choice.h"

#include <QTest>

#include <optional>

// Lets a QTest data column hold a list of ports; it has to stand outside any namespace and before
// the first use as a column.
Q_DECLARE_METATYPE(std::vector<ListedPort>)

namespace {

// Without a product id the vendor id is left unset too, which makes a bare port. An empty serial
// number gives a board known by its ids only.
ListedPort board(const std::string& name, std::optional<std::uint16_t> product, const std::string& serial = {})
{
    ListedPort port{name, {}};
    if (product) {
        port.identity.vendor_id = 0x2341;
        port.identity.product_id = product;
    }
    port.identity.serial_number = serial;
    port.identity.product_name = "Arduino NANO 33 IoT";
    return port;
}

using Ports = std::vector<ListedPort>;

}  // namespace

// Checks PortChoice on lists made by hand, with no device: a choice is made against one list, then
// follow() is given the next and must name the board's port or nothing.
class TestPortChoice : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the list at the choice, the choice, the next list and the port expected from
    // it. A doubtful match must select nothing rather than another board.
    void follows_the_chosen_board_data()
    {
        QTest::addColumn<Ports>("before");     // the list when the choice is made
        QTest::addColumn<QString>("chosen");   // picked by name from `before`; "kept:" a board kept from the last run
        QTest::addColumn<Ports>("after");      // the next list
        QTest::addColumn<QString>("selected"); // empty: away, or not told yet

        const Ports two = {board("/dev/ttyACM0", 0x8057, "AAAA"), board("/dev/ttyACM1", 0x8057, "BBBB")};
        QTest::newRow("still there") << two << "/dev/ttyACM1" << two << "/dev/ttyACM1";
        // The port left has the same ids but serial AAAA, not BBBB, so it does not stand in for
        // the chosen one.
        QTest::newRow("gone") << two << "/dev/ttyACM1" << Ports{two[0]} << "";
        QTest::newRow("back under another name, by its serial number")
            << two << "/dev/ttyACM1" << Ports{two[0], board("/dev/ttyACM2", 0x8057, "BBBB")} << "/dev/ttyACM2";
        // The name is the same but the serial number is CCCC: once a serial number is known, a
        // name is not enough.
        QTest::newRow("another board under its name") << two << "/dev/ttyACM1"
                                                      << Ports{two[0], board("/dev/ttyACM1", 0x8057, "CCCC")} << "";
        // The serial number matches, but product 0x0057 is not 0x8057: both have to agree.
        QTest::newRow("its boot loader is not the board")
            << two << "/dev/ttyACM1" << Ports{two[0], board("/dev/ttyACM2", 0x0057, "BBBB")} << "";
        QTest::newRow("ids only: a board of the same ids there before is not it")
            << Ports{board("/dev/ttyACM0", 0x8057), board("/dev/ttyACM1", 0x8057)} << "/dev/ttyACM1"
            << Ports{board("/dev/ttyACM0", 0x8057)} << "";
        // ttyACM3 was not in the list at the choice, so it can be the same board plugged in again;
        // in the row above, ttyACM0 was already there beside it.
        QTest::newRow("ids only: the one new port with its ids")
            << Ports{board("/dev/ttyACM0", 0x8057)} << "/dev/ttyACM0"
            << Ports{board("/dev/ttyACM3", 0x8057)} << "/dev/ttyACM3";
        // The port never leaves the list here, so follow() gives it at once, without the settling
        // time tested further down.
        QTest::newRow("no identity: by its name") << Ports{board("/dev/ttyUSB0", std::nullopt)} << "/dev/ttyUSB0"
                                                  << Ports{board("/dev/ttyUSB0", std::nullopt)} << "/dev/ttyUSB0";
        QTest::newRow("kept: found by its serial number under another name")
            << two << "kept:/dev/ttyACM5|BBBB" << two << "/dev/ttyACM1";
        // Unlike a board picked now, a kept one may be a port already in the first list: ttyACM2
        // is there from the start and is still taken.
        QTest::newRow("kept: ids only, alone under another name")
            << Ports{board("/dev/ttyACM2", 0x8057)} << "kept:/dev/ttyACM0|" << Ports{board("/dev/ttyACM2", 0x8057)}
            << "/dev/ttyACM2";
        // Neither has the kept name ttyACM0, and nothing else tells them apart.
        QTest::newRow("kept: ids only, two such: neither")
            << Ports{board("/dev/ttyACM2", 0x8057), board("/dev/ttyACM3", 0x8057)} << "kept:/dev/ttyACM0|"
            << Ports{board("/dev/ttyACM2", 0x8057), board("/dev/ttyACM3", 0x8057)} << "";
        QTest::newRow("kept: ids only, the one of its name among two")
            << Ports{board("/dev/ttyACM0", 0x8057), board("/dev/ttyACM3", 0x8057)} << "kept:/dev/ttyACM0|"
            << Ports{board("/dev/ttyACM0", 0x8057), board("/dev/ttyACM3", 0x8057)} << "/dev/ttyACM0";
    }
    void follows_the_chosen_board()
    {
        QFETCH(Ports, before);
        QFETCH(QString, chosen);
        QFETCH(Ports, after);
        QFETCH(QString, selected);
        PortChoice choice;
        if (chosen.startsWith("kept:")) {
            // "kept:/dev/ttyACM5|BBBB" gives the name /dev/ttyACM5 and the serial BBBB. The bar is
            // needed even with no serial number, or parts[1] would not exist.
            const QStringList parts = chosen.mid(5).split('|');
            BoardRecord kept{parts[0].toStdString(), {}};
            kept.identity.vendor_id = 0x2341;
            kept.identity.product_id = 0x8057;
            kept.identity.serial_number = parts[1].toStdString();
            choice.choose_board(kept, before);
        } else {
            choice.choose(chosen.toStdString(), before);
        }
        const std::optional<std::string> found = choice.follow(after);
        // No port found becomes an empty string, which is how the rows write it.
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), selected);
    }

    // A bare port may still be getting its identity: not the board yet, then the board once it has had the time.
    void a_bare_port_is_judged_once_settled()
    {
        const Ports bare = {board("/dev/ttyUSB0", std::nullopt)};
        PortChoice choice;
        choice.choose("/dev/ttyUSB0", bare);
        const auto start = PortChoice::Clock::now();
        // The empty list makes the port go away first, so that its return has to be judged afresh.
        // The times are passed in, so the test never sleeps.
        QVERIFY(!choice.follow(Ports{}, start));
        QVERIFY(!choice.follow(bare, start));
        QVERIFY(choice.undecided());
        // The limit is included: exactly identity_settle after the port came back, it is accepted
        // by its name.
        QCOMPARE(choice.follow(bare, start + identity_settle), std::optional<std::string>("/dev/ttyUSB0"));
        QVERIFY(!choice.undecided());
    }

    // A board found under another name is followed under that name from then on.
    void the_record_follows_the_board()
    {
        PortChoice choice;
        choice.choose("/dev/ttyACM0", {board("/dev/ttyACM0", 0x8057, "AAAA")});
        QVERIFY(choice.follow({board("/dev/ttyACM4", 0x8057, "AAAA")}));
        // follow() does more than answer: it rewrites the name in the record it keeps.
        QCOMPARE(choice.board()->name, std::string("/dev/ttyACM4"));
        QCOMPARE(choice.follow({board("/dev/ttyACM4", 0x8057, "AAAA")}), std::optional<std::string>("/dev/ttyACM4"));
    }
};

QTEST_MAIN(TestPortChoice)
#include "test_port_choice.moc"
