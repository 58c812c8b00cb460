// The "same board" rule built by MinGW and run under Wine: the table of the
// Qt test, case by case.

#include <doctest.h>

#include "serial_link/same_board.h"
#include "tests/support/same_board_cases.h"

#include <string>

TEST_CASE("the same board is told back among the ports by the same rule as on Linux")
{
    for (const SameBoardCase& example : same_board_cases()) {
        INFO(example.name);
        const std::string found = same_board_port(example.board, example.ports).value_or("(none)");
        CHECK(found == example.expected.value_or("(none)"));
    }
}
