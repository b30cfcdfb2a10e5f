// The fixture of the pane tests without camera libraries: the application object, English texts
// from the language files beside the program, and an empty settings store.
#pragma once

#include <QSettings>
#include <gtest/gtest.h>

#include "app/common/appglobals.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "../app/qt_test_support.h"

class PaneFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        g_screenDpi = 96;
        g_sdk = nullptr;
        initTranslationMap(&map);
        loadTranslationsFrom(map, QString::fromLocal8Bit(qgetenv("QV_BIN_DIR")) + QStringLiteral("/../i18n"),
                             QStringLiteral("en"));
        QSettings(QStringLiteral("Quendel"), QStringLiteral("Ocutrix")).clear();
    }
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};
