#include "app/serial_sender_app.h"

void SerialSenderApp::send_command() {}

void SerialSenderApp::send_custom_command() {}
