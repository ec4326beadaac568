// INI files through the system's profile functions: the product's config.ini and the per-device files.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// Texts of sections, keys and values have the width of the operation (narrow or wide).
class IIniFile {
public:
    virtual ~IIniFile() = default;
    // False for an empty name (the old name stays).
    virtual bool SetFileName(const std::u16string& fileName) = 0;
    virtual std::u16string GetFileName() = 0;
    // The value (empty when missing); true when it is not empty.
    virtual bool GetString(const std::string& section, const std::string& key, std::string& value) = 0;
    virtual bool GetString(const std::u16string& section, const std::u16string& key, std::u16string& value) = 0;
    virtual bool WriteString(const std::string& section, const std::string& key, const std::string& value) = 0;
    virtual bool WriteString(const std::u16string& section, const std::u16string& key,
                             const std::u16string& value) = 0;
    // As GetString, but the output keeps what the caller put there unless a value was read.
    virtual bool ReadString(const std::u16string& section, const std::u16string& key, std::u16string& value) = 0;
    // Writes the value up to its first NUL character.
    virtual bool WriteText(const std::u16string& section, const std::u16string& key, const std::u16string& value) = 0;
    // The leading decimal integer of the value; a value of 0 counts only for the text "0".
    virtual bool GetInt(const std::u16string& section, const std::u16string& key, INT& value) = 0;
    virtual bool WriteInt(const std::u16string& section, const std::u16string& key, INT value) = 0;
    // True for "true" in any letter case, false for any other text.
    virtual bool GetBool(const std::u16string& section, const std::u16string& key, bool& value) = 0;
    virtual bool WriteBool(const std::u16string& section, const std::u16string& key, bool value) = 0;
    virtual bool DeleteKey(const std::u16string& section, const std::u16string& key) = 0;
};

// Thread-bound: the file name is not locked. Reading one file from several objects at once is
// safe as far as the system's profile functions are.
class CIniFile : public IIniFile {
public:
    CIniFile() = default;

    bool SetFileName(const std::u16string& fileName) override;
    std::u16string GetFileName() override;
    bool GetString(const std::string& section, const std::string& key, std::string& value) override;
    bool GetString(const std::u16string& section, const std::u16string& key, std::u16string& value) override;
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) override;
    bool WriteString(const std::u16string& section, const std::u16string& key, const std::u16string& value) override;
    bool ReadString(const std::u16string& section, const std::u16string& key, std::u16string& value) override;
    bool WriteText(const std::u16string& section, const std::u16string& key, const std::u16string& value) override;
    bool GetInt(const std::u16string& section, const std::u16string& key, INT& value) override;
    bool WriteInt(const std::u16string& section, const std::u16string& key, INT value) override;
    bool GetBool(const std::u16string& section, const std::u16string& key, bool& value) override;
    bool WriteBool(const std::u16string& section, const std::u16string& key, bool value) override;
    bool DeleteKey(const std::u16string& section, const std::u16string& key) override;

private:
    // The file name with each 16-bit unit cut to its low byte, for the narrow functions.
    std::string NarrowFileName() const;

    std::u16string m_fileName;
};

}  // namespace QVUtils
