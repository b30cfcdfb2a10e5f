/*
 * Answers interface queries for the two identities it knows with the same pointer, and creates the
 * object on the heap.
 */
#include "sdk/api/placeholder_korvis.h"

HRESULT PlaceholderKorvis::QueryInterface(const GUID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IKorvis) {
        *out = static_cast<IKorvis*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

IKorvis* CreatePlaceholderKorvis() { return new PlaceholderKorvis(); }
