// Precompiled for the tests (cmake/precompiled_headers.cmake): Qt Test's
// headers besides.
#include "qt_widgets.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
