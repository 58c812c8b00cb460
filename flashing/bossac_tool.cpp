#include "app/serial_sender_app.h"

QString SerialSenderApp::get_bossac_path()
{
    return "bossac";
}
