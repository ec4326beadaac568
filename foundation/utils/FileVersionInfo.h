// The version resource of a program or library file.
#pragma once

#include <windows.h>

#include <memory>

namespace QVUtils {

// Read access to the values of a file's version resource. Implementations say their thread rules.
class AFileVersionInfo {
public:
    virtual ~AFileVersionInfo() = default;
    // The value of that name in the string table, or null.
    virtual const WCHAR* GetString(const WCHAR* name) = 0;
    virtual const WCHAR* GetCompanyName() { return GetString(u"CompanyName"); }
    virtual const WCHAR* GetFileDescription() { return GetString(u"FileDescription"); }
    virtual const WCHAR* GetFileVersion() { return GetString(u"FileVersion"); }
    virtual const WCHAR* GetProductName() { return GetString(u"ProductName"); }
    virtual const WCHAR* GetProductVersion() { return GetString(u"ProductVersion"); }
};

// Reads the version resource once, at construction. A file without one, or one that cannot be
// read, gives null from every getter. The texts returned live as long as the object.
// Thread-safe after construction: the getters only read.
class CFileVersionInfo : public AFileVersionInfo {
public:
    // With a null name nothing is read.
    explicit CFileVersionInfo(const WCHAR* fileName);
    ~CFileVersionInfo() override;
    CFileVersionInfo(const CFileVersionInfo&) = delete;
    CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;

    // With several translations, the text of the last one (in table order) that has the value.
    const WCHAR* GetString(const WCHAR* name) override;

    // The root block of the resource, or null.
    const VS_FIXEDFILEINFO* GetFixedFileInfo() const { return m_fixedInfo; }

private:
    const VS_FIXEDFILEINFO* m_fixedInfo = nullptr;
    DWORD m_translationCount = 0;
    std::unique_ptr<BYTE[]> m_data;
    const WORD* m_translations = nullptr;  // pairs of language and code page
};

}  // namespace QVUtils
