// Registration of the USB models' factories in the model table, at library load.
#include "sdk/device/format.h"
#include "sdk/device/model.h"
#include "sdk/models/aster_a.h"
#include "sdk/pipeline/plbase.h"

namespace {

struct RegisterModels {
    RegisterModels()
    {
        ModelSetFactory("AsterA", &ImplAsterA::Create);
        PlBase::ConvertYuv422 = &Yuv422ToRgb24;
        PlBase::ConvertYuv422Alt = &Yuv422ToRgb24Alt;
    }
};
const RegisterModels g_registerModels;

}  // namespace
