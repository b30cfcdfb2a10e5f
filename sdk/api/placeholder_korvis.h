// A stand-in camera object that answers E_NOTIMPL to every operation: it lets the exported
// interface be built and exercised before the real camera object exists. Remove this file and
// placeholder_korvis.cpp once BaseImpl serves every operation (nothing else depends on them).
#pragma once

#include "sdk/api/ikorvis.h"

class PlaceholderKorvis final : public IKorvis {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 2; }

    QV_KORVIS_OPERATIONS(QV_KORVIS_DEFAULT)
    QV_KORVIS_MODEL_OPERATIONS(QV_KORVIS_DEFAULT)
};

// A new placeholder camera (its Close answers E_NOTIMPL too: the creator deletes it).
IKorvis* CreatePlaceholderKorvis();
