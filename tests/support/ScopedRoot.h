// A fresh, empty platform root for one test, removed again afterwards: the commands' private root
// (tools/commandkit), which a test cannot do without.
#pragma once

#include "tools/commandkit/PrivateRoot.h"

#include <string>

namespace qvtest {

class ScopedRoot : public qvkit::PrivateRoot {
public:
    // Throws std::runtime_error when no root can be made.
    ScopedRoot();
};

}  // namespace qvtest
