#include "app/serial_sender_app.h"

void SerialSenderApp::browse_bin_file() {}

void SerialSenderApp::program_arduino() {}
