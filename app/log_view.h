#pragma once
// The response log lives in app/log_view/; this name stays for the files that include it.
#include "app/log_view/log_view.h"
