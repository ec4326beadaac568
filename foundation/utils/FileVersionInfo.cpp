// The version resource of a program or library file.
#include "foundation/utils/FileVersionInfo.h"

#include "platform/format.h"

#include <new>

namespace QVUtils {

// Nothing is kept when any step fails, so every getter then gives null; m_data owns the buffer
// that every stored pointer below points into.
CFileVersionInfo::CFileVersionInfo(const WCHAR* fileName) {
    if (!fileName) return;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(fileName, &handle);
    if (size == 0) return;
    m_data.reset(new (std::nothrow) BYTE[size]);
    if (!m_data) return;
    // The handle argument is ignored by the system, so 0 is passed; on failure the buffer is
    // dropped, leaving m_data null.
    if (!GetFileVersionInfoW(fileName, 0, size, m_data.get())) {
        m_data.reset();
        return;
    }
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(m_data.get(), u"\\VarFileInfo\\Translation", &value, &length) && value) {
        m_translations = static_cast<const WORD*>(value);
        // Each translation entry is two WORDs (language, then code page), 4 bytes, so 8 bytes give
        // 2 entries.
        m_translationCount = length / 4;
    }
    value = nullptr;
    length = 0;
    // The root block is kept only when it is large enough to be read as a whole VS_FIXEDFILEINFO.
    if (VerQueryValueW(m_data.get(), u"\\", &value, &length) && value && length >= sizeof(VS_FIXEDFILEINFO))
        m_fixedInfo = static_cast<const VS_FIXEDFILEINFO*>(value);
}

CFileVersionInfo::~CFileVersionInfo() = default;

const WCHAR* CFileVersionInfo::GetString(const WCHAR* name) {
    if (!name || !m_data || !m_translations || m_translationCount == 0) return nullptr;
    const WCHAR* found = nullptr;
    for (DWORD i = 0; i < m_translationCount; ++i) {
        // Builds, e.g., language 0x0409 and code page 0x04B0 into "\StringFileInfo\040904b0\" plus
        // the name, the block path of that translation's string table.
        std::u16string path = plat::Format(u"\\StringFileInfo\\%04x%04x\\%s", static_cast<unsigned>(m_translations[2 * i]),
                                           static_cast<unsigned>(m_translations[2 * i + 1]), name);
        LPVOID value = nullptr;
        UINT length = 0;
        // No break: a later translation that has the value replaces an earlier hit.
        if (VerQueryValueW(m_data.get(), path.c_str(), &value, &length) && value)
            found = static_cast<const WCHAR*>(value);
    }
    return found;
}

}  // namespace QVUtils
