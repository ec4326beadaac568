// A fresh, empty platform root for one test.
#include "tests/support/ScopedRoot.h"

#include <stdexcept>

namespace qvtest {

ScopedRoot::ScopedRoot() {
    if (Path().empty()) throw std::runtime_error("no platform root can be made in the temporary folder");
}

}  // namespace qvtest
