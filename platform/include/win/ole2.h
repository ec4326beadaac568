// OLE start-up, GUID creation and streams over global memory. OleInitialize enters a
// single-threaded apartment through CoInitializeEx; CoCreateGuid makes random (version 4) GUIDs;
// streams are not stood in yet (CreateStreamOnHGlobal returns E_NOTIMPL).
#pragma once

#include "win/objbase.h"

struct IStream;  // defined with the stream family
typedef IStream* LPSTREAM;

HRESULT CoCreateGuid(GUID* pguid);
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize();
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
// Puts an object into its running state. Every object here is an in-process object that runs once
// created, so a non-null object answers S_OK; null answers E_INVALIDARG.
HRESULT OleRun(LPUNKNOWN pUnknown);
