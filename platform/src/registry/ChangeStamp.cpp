// The registry's change stamp (platform/regstamp.h).
#include "platform/regstamp.h"

#include "RegistryStore.h"

#include <atomic>

namespace plat {

namespace {
// The store, remembered after the first call: the stamp sits on the logging's hot path.
std::atomic<const reg::RegistryStore*> g_store{nullptr};
}  // namespace

uint64_t RegistryChangeStamp() {
    const reg::RegistryStore* store = g_store.load(std::memory_order_acquire);
    if (!store) {
        store = &reg::RegistryStore::Instance();
        g_store.store(store, std::memory_order_release);
    }
    return store->ChangeStamp();
}

}  // namespace plat
