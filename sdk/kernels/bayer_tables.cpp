// Bayer geometry shared by every demosaic path: the colour of each site of the four patterns,
// the hook's FourCC codes, the colour table and the image-primitive kit's grid numbers.
#include "sdk/kernels/kernels.h"

namespace {

// kLayout[pattern][y & 1][x & 1], the cell read row by row.
constexpr BayerColour kLayout[4][2][2] = {
    {{BAYER_GREEN, BAYER_RED}, {BAYER_BLUE, BAYER_GREEN}},  // 0: G R / B G
    {{BAYER_RED, BAYER_GREEN}, {BAYER_GREEN, BAYER_BLUE}},  // 1: R G / G B
    {{BAYER_BLUE, BAYER_GREEN}, {BAYER_GREEN, BAYER_RED}},  // 2: B G / G R
    {{BAYER_GREEN, BAYER_BLUE}, {BAYER_RED, BAYER_GREEN}},  // 3: G B / R G
};

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kFourCC[4] = {fourCC('G', 'B', 'R', 'G'), fourCC('R', 'G', 'G', 'B'), fourCC('B', 'G', 'G', 'R'),
                                 fourCC('G', 'R', 'B', 'G')};

// Kit grids by [bgr][pattern]. The VNG function writes blue first, so in blue-green-red order the
// grid names the geometry itself; the CFA function writes red first, so there the grid names it
// for red-green-blue order. Asking for the other order exchanges red and blue in the grid.
constexpr int kVngGrid[2][4] = {{2, 0, 1, 3}, {3, 1, 0, 2}};
constexpr int kCfaGrid[2][4] = {{3, 1, 0, 2}, {2, 0, 1, 3}};

bool validPattern(int pattern) { return pattern >= 0 && pattern < BAYER_PATTERN_COUNT; }

}  // namespace

BayerColour BayerColourAt(int pattern, int x, int y)
{
    if (!validPattern(pattern))
        return BAYER_GREEN;
    return kLayout[pattern][y & 1][x & 1];
}

uint32_t BayerFourCC(int pattern) { return validPattern(pattern) ? kFourCC[pattern] : 0; }

void BuildBayerChannels(bool bgr, uint8_t channels[4][2][2])
{
    const uint8_t red = bgr ? 2 : 0;
    const uint8_t blue = bgr ? 0 : 2;
    for (int p = 0; p < 4; ++p)
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y) {
                const BayerColour c = kLayout[p][y][x];
                channels[p][x][y] = c == BAYER_RED ? red : c == BAYER_BLUE ? blue : 1;
            }
}

int KitVngGrid(int pattern, bool bgr) { return validPattern(pattern) ? kVngGrid[bgr ? 1 : 0][pattern] : -1; }

int KitCfaGrid(int pattern, bool bgr) { return validPattern(pattern) ? kCfaGrid[bgr ? 1 : 0][pattern] : -1; }

DemosaicRoute ChooseDemosaicRoute(bool hasHook, bool kitAllowed, int method)
{
    if (hasHook)
        return DemosaicRoute::Hook;
    switch (method) {
    case 1:
        return kitAllowed ? DemosaicRoute::KitVng : DemosaicRoute::Gradient;
    case 2:
        return DemosaicRoute::EdgeDirected;
    case 3:
        return kitAllowed ? DemosaicRoute::KitAhd : DemosaicRoute::OwnAhd;
    case 4:
        return kitAllowed ? DemosaicRoute::KitCfa : DemosaicRoute::Bilinear;
    default:
        return DemosaicRoute::Bilinear;
    }
}
