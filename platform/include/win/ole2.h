// OLE start-up, GUID creation and streams over global memory. OleInitialize enters a
// single-threaded apartment through CoInitializeEx; CoCreateGuid makes random (version 4) GUIDs;
// the memory streams are in win/objidl.h.
#pragma once

#include "win/objbase.h"
#include "win/objidl.h"

HRESULT CoCreateGuid(GUID* pguid);
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize();
// Puts an object into its running state. Every object here is an in-process object that runs once
// created, so a non-null object answers S_OK; null answers E_INVALIDARG.
HRESULT OleRun(LPUNKNOWN pUnknown);
