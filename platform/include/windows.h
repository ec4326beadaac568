// Our own stand-in for <windows.h>: the Windows API subset this system calls, by the Windows
// names, types and signatures. Each family lives in its own header under win/.
#pragma once

#include "win/types.h"
