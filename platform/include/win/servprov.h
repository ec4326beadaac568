// IServiceProvider: an object's services, asked for by service ID and interface.
#pragma once

#include "win/objbase.h"

// {6D5140C1-7436-11CE-8034-00AA006009FA}
DEFINE_GUID(IID_IServiceProvider, 0x6D5140C1, 0x7436, 0x11CE, 0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA);

interface IServiceProvider : public IUnknown {
    STDMETHOD(QueryService)(REFGUID guidService, REFIID riid, void** ppvObject) PURE;

protected:
    ~IServiceProvider() = default;
};
