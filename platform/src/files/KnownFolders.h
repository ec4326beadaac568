// The Windows folders the layer lays out under the root (known folders, temp, system).
#pragma once

#include <string>

namespace plat::files {

// The Windows path of a CSIDL folder (flags ignored), created under the root when missing; empty
// for a folder this layer does not know. Thread-safe.
std::u16string KnownFolder(int csidl);

// "C:\Users\<user>\AppData\Local\Temp" (created when missing).
std::u16string TempFolder();

}  // namespace plat::files
