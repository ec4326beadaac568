// The USB device connection: one USB channel of a device, opened as a file with overlapped I/O
// under a cross-process channel lock.
#pragma once

#include "devicemanager/IUSBDevice.h"
#include "foundation/utils/IDisposableImpl.h"
#include "iostack/IOCommon.h"

#include <string>

namespace QVIOStack {

// Thread-safe as CIOCommon: Open, Close and Cleanup (with the channel lock) run under the open
// lock; the read buffer is used only by Read, which users serialise with the read lock.
// Initialisation (Initialize, Init) is done by one thread before the connection is shared. The
// device is not owned and must outlive the connection.
class CIOUSB : public CIOCommon, public IDisposableImpl {
public:
    static constexpr ULONG kReadTimeout = 8000;
    static constexpr ULONG kWriteTimeout = 8000;
    static constexpr ULONG kShadowBufferSize = 2048;

    // The read buffer in front of the channel of the USB printer interface.
    struct ShadowBuffer {
        BYTE* data = nullptr;  // null when the buffer is not active
        ULONG capacity = 0;
        ULONG consumed = 0;
        ULONG filled = 0;
        // Copies what is held into the caller's buffer, at most `size` bytes; the count copied.
        ULONG CopyData(BYTE* out, ULONG size);
        void Free();
    };

    CIOUSB();
    ~CIOUSB() override;

    QV_IMPLEMENT_IDISPOSABLE

    // IDeviceConnection
    IDeviceConnection* Clone(bool secure) override;
    HRESULT Initialize(QVDeviceManager::IDevice* device, FunctionTypeList functionTypes) override;
    HRESULT Initialize(const WCHAR* address) override;
    bool PerformsHTTP() override { return false; }
    HRESULT Navigate(IHTTPNavigateParams* params, IHTTPClient* client, QVUtils::IProgress* progress) override;
    HRESULT Open(QVUtils::IProgress* progress) override;
    bool IsOpen() override;
    HRESULT Close() override;
    HRESULT Read(PVOID pBuffer, ULONG ulBufferSize, ULONG* pulBytesRead, QVUtils::IProgress* progress) override;
    const WCHAR* GetAddress() override { return nullptr; }
    const WCHAR* GetPort() override { return nullptr; }
    const WCHAR* GetServiceAddress() override;
    void DropChannel() override { Cleanup(); }

    // Takes a channel path (drops the channel and the read buffer; the printer interface gets a
    // new read buffer).
    virtual HRESULT Init(const WCHAR* path);
    // Closes the channel and releases the channel lock, whatever the session count.
    virtual void Cleanup();
    // Finds, locks and tests the channel of the first usable function of the device.
    virtual HRESULT LockChannel(QVDeviceManager::IDeviceFunction** function);
    // Creates the named lock object: 0, IOError_ChannelBusy when the name is held elsewhere,
    // IOError_Fail when the object cannot be made.
    virtual HRESULT LockChannelObject(const WCHAR* name);
    virtual void UnlockChannelObject();

    // "Global\" and the channel path with every "\" replaced by "#".
    static std::u16string LockName(const std::u16string& path);

    LONG GetSessionCount() const { return m_lSessionCount; }
    QVDeviceManager::FunctionType GetCurrentFunctionType() const { return m_currentFunctionType; }
    bool HoldsChannelLock() const { return m_channelLock != nullptr; }
    const ShadowBuffer& GetShadowBuffer() const { return m_shadowBuffer; }

private:
    bool HoldsChannel() const { return m_hIO != INVALID_HANDLE_VALUE && m_hIO != nullptr; }
    // Opens the channel path (Open, after the walk): 0 or IOError_Fail with the open's error.
    HANDLE OpenChannelFile(DWORD& error) const;

    QVDeviceManager::IUSBDevice* m_device = nullptr;
    FunctionTypeList m_functionTypes;
    QVDeviceManager::FunctionType m_currentFunctionType = QVDeviceManager::FunctionType(0);
    std::u16string m_channelPath;
    HANDLE m_channelLock = nullptr;
    ShadowBuffer m_shadowBuffer;
};

}  // namespace QVIOStack
