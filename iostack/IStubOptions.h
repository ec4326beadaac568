// The test interface of the simulated device connection: answer files, forced failures,
// response pieces and the request received.
#pragma once

#include <windows.h>

#include "foundation/utils/Disposable.h"

#include <deque>
#include <list>
#include <map>
#include <string>

namespace QVTest {

// URI (exact) to the answer files queued for it.
typedef std::map<std::u16string, std::list<std::u16string>> UriToFileMap;

// The options of a simulated device (handed out by IStubOptions::GetOptions; its users write
// the fields directly).
struct StubOptions {
    bool ForceOpenFail = false;
    bool ForceReadFail = false;
    bool ForceWriteFail = false;
    bool ForceCloseFail = false;
    bool IsOpenResult = false;
    bool ForceInitializeFail = false;
    HRESULT ForcedWriteError = static_cast<HRESULT>(0x83E8F4FFu);
    bool FileIncludesHeader = true;
    bool RandomSegmentedResponse = false;
    std::deque<ULONG> SegmentSizes;
    std::deque<bool> IsOpenAnswers;
    std::u16string ResponseFolder;
    UriToFileMap* UriMaps[4] = {nullptr, nullptr, nullptr, nullptr};  // GET, PUT, POST, DELETE
};

// Reference counted (through IDisposable); thread rules as the simulated device's.
class IStubOptions : public virtual IDisposable {
public:
    virtual ~IStubOptions() = default;
    virtual StubOptions* GetOptions() = 0;
    virtual void SetAddress(const WCHAR* address) = 0;
    virtual void ForceOpenFail(bool fail) = 0;
    virtual void ForceCloseFail(bool fail) = 0;
    virtual void ForceReadFail(bool fail) = 0;
    virtual void ForceWriteFail(bool fail) = 0;
    virtual void SetIsOpenResult(bool result) = 0;
    virtual void AddSegmentSize(ULONG size) = 0;
    virtual void ForceRandomSegmentedResponse(bool random) = 0;
    virtual void SetFileIncludesHeader(bool includes) = 0;
    virtual void ResetTestVars() = 0;
    // The request bytes received, zero-terminated at their count.
    virtual const char* GetRequest() = 0;
    // The request body (the bytes after the request header).
    virtual const BYTE* GetContent() = 0;
    virtual const BYTE* GetResponse() = 0;
    virtual ULONG GetResponseLen() = 0;
    virtual LONG GetState() = 0;
    virtual bool SetResponseFilePath(const WCHAR* folder) = 0;
    virtual const WCHAR* GetResponseFilePath() = 0;
    virtual void SetUriToFileMapEntry(LONG method, const WCHAR* uri, const WCHAR* file) = 0;
};

}  // namespace QVTest
