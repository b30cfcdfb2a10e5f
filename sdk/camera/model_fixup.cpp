// Fix-up of model records that are built at run time (network cameras).
#include "sdk/camera/baseimpl.h"
#include "sdk/device/model.h"

// Completes a model record in place, setting implied flag bits, attaching the resolution table and
// copying its leading entries, then mirrors the finished values into the v1 record when one is
// given.
void ModelRecordFixup(ModelRecord* model, ModelRecordV1* v1, const Resolution* table)
{
    if (!model)
        return;
    constexpr uint64_t bit = 1;
    uint64_t f = model->flag;
    if (f & (bit << 25))
        f |= bit << 24;
    if (f & (bit << 35))
        f |= bit << 26;
    if (f & ((bit << 1) | (bit << 2)))
        f |= bit << 36;
    model->flag = f;
    model->restable = table;
    for (uint32_t i = 0; table && i < model->preview && i < MODEL_MAX_RESOLUTIONS; ++i)
        model->res[i] = {table[i].width, table[i].height};
    if (!v1)
        return;
    v1->name = model->name;
    // The cast keeps bits 0 to 31, so bits 24 and 26 set above carry over, while 35 and 36 are
    // dropped.
    v1->flag = static_cast<uint32_t>(model->flag);
    v1->maxspeed = model->maxspeed;
    v1->preview = model->preview;
    v1->still = model->still;
    for (size_t i = 0; i < MODEL_MAX_RESOLUTIONS; ++i)
        v1->res[i] = model->res[i];
}
