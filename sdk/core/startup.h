// Library start-up: the machine-wide tuning values, the processor count and the start-up and
// unload sequences. Everything here is written during InitDll (before any other thread of the
// library exists) and read everywhere else without locks. The CPU's vector features are in
// platform/cpu_features.h (g_CpuSSSE3, g_CpuSSE41, g_CpuAVX2).
#pragma once

#include <cstdint>
#include <string>

#include "platform/cpu_features.h"

// Fixed values that the machine-wide registry values DisableSIMD, DisableIPP and LogLevel must
// hold to take effect (ASCII "SIMD", "IPP", "TRCE").
constexpr uint32_t kDisableSimdMagic = 0x53494D44u;
constexpr uint32_t kDisableIppMagic = 0x00495050u;
constexpr uint32_t kLogLevelTraceMagic = 0x54524345u;

// SlowGrab value meaning "no pause before each frame-transfer request".
constexpr uint32_t SLOWGRAB_NONE = 0xFFFFFFFFu;

// Machine-wide tuning values (registry key SYSTEM of the machine-wide hive), with defaults.
extern uint32_t g_CpuPolicy;       // 0 none, 1 power settings, 2 CPU-usage thread; default 1
extern bool g_DisableDefect;       // defect-pixel correction switched off process-wide
extern uint32_t g_SlowGrab;        // milliseconds before each frame-transfer request, or SLOWGRAB_NONE
extern uint32_t g_FrontEnd;        // default front-end deque length, 2..1024; default 4
extern uint32_t g_BackEnd;         // default back-end deque length, 2..1024; default 3
extern uint32_t g_RealTime;        // initial real-time mode of new cameras, 0..2
extern bool g_IspGamma;            // on-camera ISP may use its gamma
extern bool g_IspMatrix;           // on-camera ISP may use its colour matrix
extern bool g_IspWB;               // on-camera ISP may use its white balance
extern bool g_PipelineMatrix;      // the software pipeline's colour-matrix stage runs
extern bool g_PipelineWB;          // the software pipeline's white-balance stage runs

// Number of logical processors at start-up.
extern uint32_t processorCount;

// The start-up sequence (run once when the library is loaded).
void InitDll();
// The unload steps of the start-up side: the CPU-usage thread and the policy lock (the GigE
// manager is shut down by the library's unload hook after this).
void FiniDll();

// Reads the tuning values from the registry key SYSTEM (step 4 of InitDll).
void ReadTuningValues();
// Writes the log header and the "cpu = ..." line.
void WriteLogHeader();

// ---- For tests ------------------------------------------------------------------------------
struct StartupOverrides {
    std::string libraryPath;      // used in place of the library's own path when not empty
    uint32_t processorCount = 0;  // used in place of the system's count when not 0
};
void SetStartupOverridesForTests(const StartupOverrides& o);
// Restores every process-wide value to its state before InitDll, stops the CPU-usage thread
// and closes the log file, so InitDll can run again.
void ResetDllStateForTests();
