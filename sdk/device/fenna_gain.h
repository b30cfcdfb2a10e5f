// The gain table of the Fenna cameras' sensor: a gain in percent to the sensor's 6-bit gain
// code (not monotonic in the gain), and back (what an emulated sensor takes a code for).
#pragma once

#include <cstdint>

uint8_t FennaGainCode(uint16_t percent);
// The highest gain that gives `code` (100 for a code the table does not give).
uint16_t FennaGainOfCode(uint8_t code);
