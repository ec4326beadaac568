// What the COM sources share inside the platform: the calling thread's COM state and the classes
// the platform serves itself.
#pragma once

#include "win/objbase.h"

namespace plat::com {

// The calling thread may make COM calls: it initialised COM, or some thread is in the
// multithreaded apartment (which every thread then joins implicitly).
bool ThreadInApartment();

// The class object of a class the platform serves itself (the Global Interface Table), or null.
IClassFactory* BuiltInClassObject(REFCLSID clsid);

}  // namespace plat::com
