// Counts the allocations made through operator new between a start and a stop (any thread).
#pragma once

#include <cstddef>

void AllocCounterStart();
size_t AllocCounterStop();
