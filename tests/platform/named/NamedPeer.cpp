// The peer process of the named-object tests: opens the objects the test made and acts on them.
// Usage: named_peer <mode> <name>...; the platform root comes from QV_PLATFORM_ROOT.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// Waits for event <go>, then sets event <reply>.
int EventReply(const char* go, const char* reply) {
    HANDLE goEvent = OpenEventW(SYNCHRONIZE, FALSE, Wide(go).c_str());
    HANDLE replyEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(reply).c_str());
    if (!goEvent || !replyEvent) return 10;
    if (WaitForSingleObject(goEvent, 10000) != WAIT_OBJECT_0) return 11;
    return SetEvent(replyEvent) ? 0 : 12;
}

// Takes mutex <mutex>, sets event <held>, and dies 200 ms later still holding it.
int HoldMutexAndDie(const char* mutex, const char* held) {
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, Wide(mutex).c_str());
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(held).c_str());
    if (!m || !e) return 20;
    if (WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 21;
    SetEvent(e);
    Sleep(200);
    std::_Exit(0);
}

// Checks the parent's text at offset 0 of mapping <name> and answers at offset 4096.
int Mapping(const char* name) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(name).c_str());
    if (!mapping) return 30;
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!view) return 31;
    if (std::strcmp(view, "from the parent") != 0) return 32;
    std::strcpy(view + 4096, "from the child");
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 0;
}

// Creates event <name> and ends without closing it.
int CreateAndDie(const char* name) {
    if (!CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str())) return 40;
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1];
    if (mode == "event-reply" && argc == 4) return EventReply(argv[2], argv[3]);
    if (mode == "mutex-die" && argc == 4) return HoldMutexAndDie(argv[2], argv[3]);
    if (mode == "mapping") return Mapping(argv[2]);
    if (mode == "create-die") return CreateAndDie(argv[2]);
    return 2;
}
