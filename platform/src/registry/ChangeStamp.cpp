// The registry's change stamp (platform/regstamp.h): what the registry store publishes for it.
#include "platform/regstamp.h"

namespace plat::regstamp {

Source g_source;

}  // namespace plat::regstamp
