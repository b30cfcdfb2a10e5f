// The GigE switch of libquendelvis.so: a start that found no adapter is tried again by the next
// call, and once the transport runs every further call changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/exports/library.h"

TEST(GigeEnable, AFailedStartIsTriedAgainAndARunningOneKept)
{
    auto enable = QV_FN(DllGigeEnable);
    setenv("QUENDELVIS_GIGE_ADAPTERS", "", 1);  // no adapter at all
    EXPECT_EQ(enable(nullptr, nullptr), E_NOINTERFACE);
    EXPECT_EQ(enable(nullptr, nullptr), E_NOINTERFACE);
    setenv("QUENDELVIS_GIGE_ADAPTERS", "lo", 1);  // the adapter has come up
    EXPECT_EQ(enable(nullptr, nullptr), S_OK);
    EXPECT_EQ(enable(nullptr, nullptr), S_FALSE);
    setenv("QUENDELVIS_GIGE_ADAPTERS", "", 1);
    EXPECT_EQ(enable(nullptr, nullptr), S_FALSE);
}
