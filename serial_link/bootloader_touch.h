#pragma once
// Library, no widget: the "1200-bps touch" that sends the board's application
// into its boot loader. Standard C++ only; termios in bootloader_touch_posix.cpp,
// Win32 in bootloader_touch_win32.cpp.
//
// The touch opens the port at 1200 baud, lowers DTR and closes it; the board
// resets 250 ms later, unless the line is opened again or its rate changes
// meanwhile. On Linux the close drops DTR by itself (HUPCL), and no other
// handle may hold the port, or DTR stays up. A line without modem lines (a
// pseudo-terminal says ENOTTY) is touched all the same.
//
// Blocking (an open and a close, a few milliseconds; longer on a line whose
// driver waits at the close): call it off the GUI thread.

#include <optional>
#include <string>

// The system's message when the port could not be opened or set; nothing when touched.
std::optional<std::string> touch_at_1200_bps(const std::string& port);
