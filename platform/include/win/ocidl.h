// Connection points: how a COM object hands its outgoing calls (events) to the sinks that clients
// advise. Only the interfaces and records: an object that fires events implements them itself.
#pragma once

#include "win/objbase.h"

#define CONNECT_E_NOCONNECTION ((HRESULT)0x80040200u)
#define CONNECT_E_ADVISELIMIT ((HRESULT)0x80040201u)
#define CONNECT_E_CANNOTCONNECT ((HRESULT)0x80040202u)
#define CONNECT_E_OVERRIDDEN ((HRESULT)0x80040203u)

// {B196B284-BAB4-101A-B69C-00AA00341D07}
DEFINE_GUID(IID_IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
// {B196B285-BAB4-101A-B69C-00AA00341D07}
DEFINE_GUID(IID_IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
// {B196B286-BAB4-101A-B69C-00AA00341D07}
DEFINE_GUID(IID_IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
// {B196B287-BAB4-101A-B69C-00AA00341D07}
DEFINE_GUID(IID_IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

typedef struct tagCONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
} CONNECTDATA, *PCONNECTDATA, *LPCONNECTDATA;

interface IConnectionPointContainer;

interface IEnumConnections : public IUnknown {
    STDMETHOD(Next)(ULONG cConnections, LPCONNECTDATA rgcd, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnections** ppEnum) PURE;

protected:
    ~IEnumConnections() = default;
};

interface IConnectionPoint : public IUnknown {
    STDMETHOD(GetConnectionInterface)(IID* pIID) PURE;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) PURE;
    // The sink is asked for the outgoing interface; its cookie identifies the connection.
    STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) PURE;
    // CONNECT_E_NOCONNECTION for a cookie that names no connection.
    STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
    STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) PURE;

protected:
    ~IConnectionPoint() = default;
};
typedef IConnectionPoint* LPCONNECTIONPOINT;

interface IEnumConnectionPoints : public IUnknown {
    STDMETHOD(Next)(ULONG cConnections, LPCONNECTIONPOINT* ppCP, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) PURE;

protected:
    ~IEnumConnectionPoints() = default;
};

interface IConnectionPointContainer : public IUnknown {
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) PURE;
    // CONNECT_E_NOCONNECTION when the object has no connection point for the interface.
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) PURE;

protected:
    ~IConnectionPointContainer() = default;
};
