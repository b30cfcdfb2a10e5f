// The camera libraries of the pane tests, loaded once by name from the program's folder (the
// test fails when they cannot be); null then.
#pragma once

#include <QString>
#include <gtest/gtest.h>

#include "app/common/sdktable.h"

inline SdkFunctionTable* paneLibraries()
{
    static SdkFunctionTable table;
    static bool loaded = [] {
        QString reason;
        const bool ok = loadSdkLibrariesFrom(&table, QString::fromLocal8Bit(qgetenv("QV_BIN_DIR")), &reason);
        if (!ok)
            ADD_FAILURE() << reason.toStdString();
        return ok;
    }();
    return loaded ? &table : nullptr;
}
