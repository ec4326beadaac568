// A COM server library's registration exports run in the test's platform root: the commands' own
// (tools/commandkit).
#pragma once

#include "tools/commandkit/ServerLibrary.h"

namespace qvtest {

using qvkit::CallServerExport;

}  // namespace qvtest
