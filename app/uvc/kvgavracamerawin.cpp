/*
 * Keeps no state and touches no device; callers must handle null from open.
 */
#include "app/uvc/kvgavracamerawin.h"

KVGAVRACAMERAWIN::KVGAVRACAMERAWIN() : QObject(nullptr) {}

QVector<QPair<QString, QString>> KVGAVRACAMERAWIN::enumerate() const { return {}; }

KVGAVRAWIN* KVGAVRACAMERAWIN::open(const QString&) { return nullptr; }
