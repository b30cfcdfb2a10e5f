/*
 * Pins HRESULT values and the mapping from Win32 codes: a nonzero code goes into the low 16 bits
 * under 0x8007, while 0 stays S_OK.
 */
#include "platform/wintypes.h"

#include <gtest/gtest.h>

TEST(WinTypes, ResultCodesKeepTheirValues)
{
    EXPECT_EQ(static_cast<uint32_t>(E_INVALIDARG), 0x80070057u);
    EXPECT_EQ(static_cast<uint32_t>(E_NOTIMPL), 0x80004001u);
    EXPECT_EQ(static_cast<uint32_t>(HresultFromWin32(ERROR_GEN_FAILURE)), 0x8007001Fu);
    EXPECT_EQ(static_cast<uint32_t>(HresultFromWin32(ERROR_BUSY)), 0x800700AAu);
    EXPECT_EQ(HresultFromWin32(0), S_OK);
    EXPECT_TRUE(FAILED(E_PENDING));
    // S_FALSE is nonzero but not negative, so it counts as success.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}
