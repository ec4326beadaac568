// The scan part of a job document: CJobWithXsAnyElement finds a child of the job's open content
// by its local name, CJobWithScanJobElement finds `ScanJob`, and CJobDataAdaptorHelper reaches it
// from a job document.
#pragma once

#include <windows.h>

#include "altova/Exception.h"
#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/documents/XmlDocument.h"
#include "win/atlcomptr.h"

#include <string>

namespace QVDeviceModel {

// A `Job` element with the child of its open content named `childName` (found by local name, the
// namespace prefix stripped, exactly and case-sensitively) as the element class T. Copies share
// the DOM nodes. Thread-bound.
template <class T>
class CJobWithXsAnyElement : public QVBrixXml::jobs::CJob {
public:
    // A null name stands for an empty one.
    CJobWithXsAnyElement(const QVBrixXml::jobs::CJob& job, const WCHAR* childName)
        : QVBrixXml::jobs::CJob(job), m_childName(StripNamespacePrefix(childName ? childName : u"")) {}
    virtual ~CJobWithXsAnyElement() = default;

    // Searches the job's child nodes from `start` on and keeps the first whose local name is the
    // child name; silent when there is none.
    void FindXsAnyElement(LONG start) {
        try {
            if (!GetNode()) return;
            CComPtr<IXMLDOMNodeList> children;
            if (GetNode()->get_childNodes(&children) != S_OK || !children) return;
            LONG count = 0;
            if (children->get_length(&count) != S_OK) return;
            for (LONG i = start < 0 ? 0 : start; i < count; ++i) {
                CComPtr<IXMLDOMNode> node;
                if (children->get_item(i, &node) != S_OK || !node) continue;
                BSTR name = nullptr;
                if (node->get_nodeName(&name) != S_OK || !name) continue;
                std::u16string qualified(name, SysStringLen(name));
                SysFreeString(name);
                if (qualified.empty() || StripNamespacePrefix(qualified) != m_childName) continue;
                m_child = T(node.p);
                return;
            }
        } catch (...) {
            // The search ends without a child.
        }
    }
    // S_OK when a child is held (searching from `start` when none is yet), E_FAIL otherwise.
    HRESULT HasXsAnyElement(LONG start) {
        if (!m_child) FindXsAnyElement(start);
        return m_child ? S_OK : E_FAIL;
    }
    // The held child, searched from index 4 when none is held yet;
    // altova::DataSourceUnavailableException when there is none.
    T GetXsAnyElement() {
        if (!m_child) FindXsAnyElement(4);
        if (!m_child)
            throw altova::DataSourceUnavailableException(u"Unable to access xs:any element named \"" + m_childName +
                                                         u"\"");
        return m_child;
    }
    // The text after the first colon; a name without colon is unchanged.
    static std::u16string StripNamespacePrefix(const std::u16string& name) {
        size_t colon = name.find(u':');
        return colon == std::u16string::npos ? name : name.substr(colon + 1);
    }

private:
    std::u16string m_childName;
    T m_child;
};

// The job element with its `ScanJob` child.
class CJobWithScanJobElement : public CJobWithXsAnyElement<QVScanXml::scan::CScanJob> {
public:
    explicit CJobWithScanJobElement(const QVBrixXml::jobs::CJob& job)
        : CJobWithXsAnyElement<QVScanXml::scan::CScanJob>(job, u"ScanJob") {}
};

// Made on its caller's stack; holds nothing. One thread.
class CJobDataAdaptorHelper {
public:
    CJobDataAdaptorHelper();
    virtual ~CJobDataAdaptorHelper();
    CJobDataAdaptorHelper(const CJobDataAdaptorHelper&) = delete;
    CJobDataAdaptorHelper& operator=(const CJobDataAdaptorHelper&) = delete;

    // The `ScanJob` element of the job document, looked for from the job's fifth child on;
    // CXmlNotAccessibleException "AccessScanJob" when there is none (or no document, or no Job).
    QVScanXml::scan::CScanJob AccessScanJob(IXmlDocument* document);
};

}  // namespace QVDeviceModel
