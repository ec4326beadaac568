// Named events, mutexes, semaphores and file mappings within one process: names, kinds, lifetime.
#include <windows.h>

#include "platform/clock.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

class NamedObjectTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// The creation on the bare name gets the existing object with ERROR_ALREADY_EXISTS, and its TRUE,
// TRUE arguments are ignored, so the event is neither manual-reset nor set.
TEST_F(NamedObjectTest, CreatingAnExistingNameOpensIt) {
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, u"Local\\qv-event");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A bare name is Local; the second creation's arguments are ignored (still auto reset).
    HANDLE second = CreateEventW(nullptr, TRUE, TRUE, u"qv-event");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    SetEvent(first);
    // SetEvent through first wakes one wait through second, which consumes the auto-reset signal,
    // so a wait through first then times out.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
    // A narrow name through OpenEventA finds the same object as the wide names.
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "qv-event");
    EXPECT_NE(opened, nullptr);
    // Global is another namespace.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\qv-event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    for (HANDLE h : {first, second, opened}) CloseHandle(h);
}

TEST_F(NamedObjectTest, ANameHeldByAnotherKindIsRefused) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"qv-taken");
    ASSERT_NE(event, nullptr);
    // Clearing the last error makes sure the expected code comes from the failing call.
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"qv-taken"), nullptr);
    // A name held by an event makes creating a mutex, semaphore or mapping under it fail with
    // ERROR_INVALID_HANDLE, and opening it as a mutex fails the same way.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"qv-taken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, u"qv-taken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"qv-taken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
}

TEST_F(NamedObjectTest, BadAndMissingNamesFailWithTheirErrors) {
    // 300 characters is beyond MAX_PATH (260), which gives ERROR_FILENAME_EXCED_RANGE.
    std::u16string tooLong(300, u'x');
    struct Case {
        std::u16string name;
        DWORD error;
    };
    // A prefix with nothing after it is an invalid name, while a backslash in a bare name is read
    // as a path into a folder that does not exist.
    const Case cases[] = {
        {u"Local\\", ERROR_INVALID_NAME},
        {u"Global\\", ERROR_INVALID_NAME},
        {u"folder\\name", ERROR_PATH_NOT_FOUND},
        {tooLong, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Opening an unknown name fails with ERROR_FILE_NOT_FOUND for each of the four kinds.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"qv-missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"qv-missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"qv-missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"qv-missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Any character is allowed in a name, and names are case-sensitive.
    HANDLE odd = CreateEventW(nullptr, TRUE, FALSE, u"a/b:c*..\u00e9");
    EXPECT_NE(odd, nullptr);
    // Only the first letter differs in case, and the open fails.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"A/b:c*..\u00e9"), nullptr);
    CloseHandle(odd);
}

// Names up to MAX_PATH characters whose escaped form is longer than a host file name (a USB channel
// path with its "#" and "&" escaped, for instance) are distinct objects like any other.
TEST_F(NamedObjectTest, LongNamesUpToMaxPathAreKeptApart) {
    std::u16string base = u"Global\\";
    while (base.size() < MAX_PATH - 1) base += u"#&{";
    base.resize(MAX_PATH - 1);
    const std::u16string longest = base + u"a";  // MAX_PATH characters
    const std::u16string other = base + u"b";    // differs only in the last character
    ASSERT_EQ(longest.size(), size_t(MAX_PATH));
    HANDLE first = CreateEventW(nullptr, FALSE, TRUE, longest.c_str());
    ASSERT_NE(first, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The same name again reports ERROR_ALREADY_EXISTS, while other, differing only in its last
    // character, is a new object with ERROR_SUCCESS.
    HANDLE again = CreateEventW(nullptr, FALSE, TRUE, longest.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, other.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    for (HANDLE h : {first, again, second}) CloseHandle(h);
    // Gone with its last handle.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, longest.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedObjectTest, NameLivesAsLongAsAHandle) {
    HANDLE first = CreateMutexW(nullptr, FALSE, u"qv-life");
    HANDLE second = OpenMutexW(SYNCHRONIZE, FALSE, u"qv-life");
    ASSERT_TRUE(first && second);
    // Closing first leaves second holding the object, so the name still opens; only after second
    // and third close does it disappear.
    CloseHandle(first);
    HANDLE third = OpenMutexW(SYNCHRONIZE, FALSE, u"qv-life");
    EXPECT_NE(third, nullptr);
    CloseHandle(second);
    CloseHandle(third);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"qv-life"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedObjectTest, NamedMutexIsOwnedByOneThreadAndHandedOver) {
    // TRUE makes the main thread owner at creation, and the wait adds a second level of recursion.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"qv-owned");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursive
    std::atomic<DWORD> releaseError{0};
    std::atomic<DWORD> waited{0};
    std::atomic<bool> tried{false};
    std::thread other([&] {
        HANDLE own = OpenMutexW(SYNCHRONIZE, FALSE, u"qv-owned");
        // The other thread opens the name to the same mutex; releasing a mutex it does not own
        // fails with ERROR_NOT_OWNER.
        releaseError = ReleaseMutex(own) ? 0 : GetLastError();
        tried = true;
        waited = WaitForSingleObject(own, 10000);
        ReleaseMutex(own);
        CloseHandle(own);
    });
    // Polls in real time for up to 10 s until the other thread has tried the release and started
    // its blocking wait.
    for (int i = 0; i < 1000 && !tried; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(releaseError, ERROR_NOT_OWNER);
    EXPECT_EQ(waited, 0u);
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waited, 0u);  // still held once
    // The second release drops recursion to zero, and the blocked thread takes the mutex, releases
    // it and closes its handle before join returns.
    EXPECT_TRUE(ReleaseMutex(mutex));
    other.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    // With the other thread's ownership released, the main thread takes the mutex again at once.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(NamedObjectTest, NamedMutexOfAThreadThatEndedIsAbandoned) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"qv-abandon");
    std::thread([] {
        // The thread takes the mutex with a zero timeout and closes its own handle; the object
        // survives through mutex, still owned by a thread that then ends.
        HANDLE own = OpenMutexW(SYNCHRONIZE, FALSE, u"qv-abandon");
        WaitForSingleObject(own, 0);
        CloseHandle(own);  // ends holding it, with no handle of its own left
    }).join();
    // The first wait after the owner's end reports WAIT_ABANDONED_0 yet grants ownership, so
    // ReleaseMutex succeeds; the next wait sees a normal WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(NamedObjectTest, NamedSemaphoreKeepsItsMaximum) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 2, u"qv-sem");
    // The second creation opens the existing semaphore: its 0 and 50 are ignored, so the maximum
    // stays 2 and the count stays 1.
    HANDLE same = CreateSemaphoreW(nullptr, 0, 50, u"qv-sem");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    LONG previous = 0;
    // The release through same returns the previous count 1 and raises it to the maximum 2, so a
    // further release through semaphore fails with ERROR_TOO_MANY_POSTS.
    EXPECT_TRUE(ReleaseSemaphore(same, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    HANDLE both[] = {semaphore, same};
    // Both handles name one object with count 2, so wait-any takes index 0 twice and then finds
    // the count at 0.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
    CloseHandle(same);
}

TEST_F(NamedObjectTest, NamedEventTimedWaitOnTheVirtualClock) {
    // The tick count starts 256 ms below 2^32, so the 5000 ms sleep carries the 64-bit count past
    // 32 bits; the exact counts expected below show waits and sleeps advancing this clock rather
    // than real time.
    plat::clock::VirtualClock clock(0xFFFFFF00u);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Global\\qv-timed");
    // The thread comes from CreateThread so its Sleep runs on the same clock, and it reaches the
    // event only by name, with EVENT_MODIFY_STATE access.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            Sleep(5000);
            HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\qv-timed");
            SetEvent(e);
            CloseHandle(e);
            return 0;
        },
        nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount64(), 0xFFFFFF00ull + 5000);
    // The first wait consumed the auto-reset signal and nothing sets it again, so this wait runs
    // its full 30000 ms to start + 35000.
    EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount64(), 0xFFFFFF00ull + 35000);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(event);
}

TEST_F(NamedObjectTest, NamedMappingIsSharedAndKeepsItsSize) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 264, "qv-block");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The second creation with 128 bytes opens the existing 264-byte mapping rather than resizing
    // it.
    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, u"qv-block");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    auto* a = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* b = static_cast<char*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, 264));  // the first size holds
    ASSERT_TRUE(a && b);
    // A new mapping backed by the paging file starts zero-filled, so the last byte b[263] reads 0.
    EXPECT_EQ(b[263], 0);
    // Both views show the same memory: a string written through a at offset 200 is read through b.
    std::strcpy(a + 200, "block");
    EXPECT_STREQ(b + 200, "block");
    // A view of 265 bytes, one past the mapping's size, fails.
    EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 265), nullptr);
    UnmapViewOfFile(a);
    UnmapViewOfFile(b);
    CloseHandle(mapping);
    CloseHandle(again);
}

}  // namespace
