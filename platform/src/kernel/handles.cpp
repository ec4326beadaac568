// The per-process handle table.
#include "platform/handles.h"

#include <mutex>
#include <unordered_map>

namespace plat {
namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
    // Handle values start at 0x100 and step by 4, and the wrap below resets to 0x100, so every
    // handle is a nonzero multiple of 4.
    uintptr_t next = 0x100;
};

Table& TheTable() {
    static Table* table = new Table;  // never destroyed: handles may be closed during exit
    return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    // A null object gets a null handle and nothing is inserted.
    if (!object) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value;
    // Once the counter has wrapped at 2^40, values still held by live entries are skipped until a
    // free one comes up.
    do {
        value = t.next;
        t.next += 4;
        if (t.next >= (uintptr_t(1) << 40)) t.next = 0x100;
    } while (t.entries.count(value));
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    // The returned reference keeps the object alive after the lock is released, even if the handle
    // is removed meanwhile.
    return it == t.entries.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    // Declared before the guard, so it is destroyed after the guard releases the lock; if this was
    // the last reference, the object's destructor runs unlocked.
    std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.entries.end()) return false;
    doomed = std::move(it->second);
    t.entries.erase(it);
    return true;
}

}  // namespace plat
