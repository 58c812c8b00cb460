// Precompiled for the application library and what is built on it
// (cmake/precompiled_headers.cmake): Qt Widgets' headers besides.
#include "qt_core.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>
