// Helpers of the document tests: fixture texts and an owner for IDisposable references.
#pragma once

#include "devicemodel/documents/XmlDocument.h"

#include <fstream>
#include <sstream>
#include <string>

namespace qvtest {

inline std::string FixturePath(const std::string& name) { return std::string(QV_DEVICEMODEL_FIXTURES) + "/" + name; }

inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds one reference of an IDisposable and releases it at the end.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T** operator&() { return &m_p; }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    void Reset() {
        if (m_p) m_p->Dispose();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

inline std::u16string XsdName(QVDeviceModel::IXmlDocument* document) {
    std::u16string name;
    document->GetXsdName(name);
    return name;
}

}  // namespace qvtest
