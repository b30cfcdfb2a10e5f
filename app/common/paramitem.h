// One camera parameter of a profile: its value, range and whether the camera offers it.
#pragma once

#include <cstdint>

struct ParamItem {
    int64_t value = 0;
    int64_t min = 0;
    int64_t max = 0;
    bool enabled = false;
};
