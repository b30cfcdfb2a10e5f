// The filter wheel's handle: construction and the stream open that homes the wheel.
#include "sdk/models/filterwheel_handle.h"

CFilterWheelModel::CFilterWheelModel(const char16_t* id, Implcfg* cfg, const ModelRecord* model,
                                     const UsbModelParams& p)
    : CFILTERWHEEL(nullptr, p.transferSize, p.frameEndpoint, model, cfg, id, p.transferCount, p.bridge2630 ? 1 : 0),
      PlUsb<CFilterWheelModel>(model, cfg, p)
{
    resolutionIndex_ = &resIndex;
    PlBase::device = static_cast<ICam*>(this);
}

CFilterWheelModel::~CFilterWheelModel() = default;

HRESULT CFilterWheelModel::PlbOpenStream()
{
    const HRESULT hr = openWheel();
    hrOpen = status;
    return hr;
}
