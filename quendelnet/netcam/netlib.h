// The network-camera library behind the exported functions: the list of cameras, open
// handles, streaming, parameters, events and recording. Cameras here are emulated ones,
// switched on by QUENDELNET_VIRTUAL (see quendelnet/README.md); the library has no real
// network transport yet, so without the variable it lists no camera.
#pragma once

#include "quendelnet/quendelnet.h"

#include <cstdint>
#include <string>

namespace qn {

namespace netlib {

int init(KorvnetEventCallback callback, void* context);
void fini();
int priFlag(int flag, int value);

int enumerate(KorvnetDevice* records, int capacity);
HKorvnet open(const KorvnetDevice* record);
void close(HKorvnet camera);
int start(HKorvnet camera);
int stop(HKorvnet camera);
int getPara(HKorvnet camera, int code, int* value);
int putPara(HKorvnet camera, int code, int value);
int getDevice(HKorvnet camera, KorvnetDevice* record);
int getSize(HKorvnet camera, int* width, int* height);
int getResolution(const KorvnetDevice* record, KorvnetResolution* out);
int pullImage(HKorvnet camera, void* buffer, int bits, int* width, int* height);
int record(HKorvnet camera, const char* path);

// Test hooks.
// Replaces the emulated cameras by those of list (the QUENDELNET_VIRTUAL syntax); every open
// camera is closed first. Returns the number of cameras.
int resetVirtual(const std::string& list);
// Takes emulated camera index (0-based, in list order) off the network or puts it back; the
// list-changed event follows, and an open stream of a removed camera fails with the error event.
bool setPresent(int index, bool present);
// Frames rendered by an open camera since it started.
uint64_t framesRendered(HKorvnet camera);

}  // namespace netlib

}  // namespace qn
