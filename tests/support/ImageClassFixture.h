// The image class subkey of a scanner device for tests: the commands' own (tools/commandkit).
#pragma once

#include "tools/commandkit/ImageClassKey.h"

namespace qvtest {

using qvkit::ImageClassDevice;
using qvkit::ImageClassKeyPath;
using qvkit::SeedImageClassDevice;

}  // namespace qvtest
