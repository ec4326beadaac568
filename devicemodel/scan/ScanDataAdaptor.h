// CScanDataAdaptor: the scan service's data layer over the document cache. It registers the
// resources scanning needs, holds the input source the capability getters answer for, and turns
// the device's scan documents (ScanCaps, ScanSettings, job and page, ScanStatus) into plain values.
#pragma once

#include <windows.h>

#include "devicemodel/adaptor/DataAdaptorImpl.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/ScanRecords.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace QVLogging {
class CLogFunction;
}

namespace QVDeviceModel {

// Reference counted. Used by its owners' scanning thread; the document cache serialises the
// fetches, and the input source is an atomic value, so the capabilities objects sharing the
// adaptor may ask from any thread. Every reader answers a failure of the reading as a result
// (E_OUTOFMEMORY, E_FAIL for an exception of the XML layer), never by an exception.
//
// A document whose GET ended by its time bound (E_BCM_TIMED_OUT: the device trickled or stalled
// it) is not asked for again by the adaptor: the ScanCaps document, the scan status, or a job's
// document at its URL. The questions after it get that failure at once, so that questions the
// scan path asks again (every capability question, the job's document at the end of a page and
// at its stop) do not add up to minutes. The scan service's adaptor lives as long as the service,
// a job's as long as the job.
class CScanDataAdaptor : public CDataAdaptorImpl {
public:
    // Takes one reference on each that is not null; no input source selected (0).
    CScanDataAdaptor(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client);
    ~CScanDataAdaptor() override;

    // Reads the discovery tree, then registers "scan:ScanCaps" (cache mode 2), "job:Job" and
    // "scan:ScanStatus" (0) at their current URIs; E_FAIL when a registration fails (all are
    // tried).
    HRESULT Initialize(QVUtils::IProgress* progress) override;

    // Selects the source (1 platen, 2 feeder; kept as given) and answers whether its largest
    // horizontal resolution can be read.
    HRESULT SetInputSource(LONG inputSource);
    LONG GetInputSource() const { return m_inputSource.load(); }

    // ScanCaps: one reader for each question; the per-source getters answer for the selected
    // source (E_SM_INFORMATIONNOTSUPPLIED when none is selected).
    HRESULT GetModelName(std::u16string* modelName);
    HRESULT GetMaxXRes(LONG* value);
    HRESULT GetMaxYRes(LONG* value);
    HRESULT GetMinXRes(LONG* value);
    HRESULT GetMinYRes(LONG* value);
    HRESULT GetMaxWidth(LONG* value);
    HRESULT GetMinWidth(LONG* value);
    HRESULT GetMaxHeight(LONG* value);
    HRESULT GetMinHeight(LONG* value);
    HRESULT GetMaxAdfPages(LONG* value);
    HRESULT GetResolutions(std::vector<ResolutionInfo>* resolutions);
    HRESULT GetInputSourceOptions(std::vector<LONG>* options);
    HRESULT GetColorEntries(std::vector<ColorEntryInfo>* entries);
    HRESULT GetDuplexInfo(bool* duplex, LONG* maxWidth, LONG* maxHeight);
    HRESULT IsSinglePageSupported(bool* supported);

    // A new ScanSettings document for the settings, one reference for the caller.
    HRESULT GetScanSettingsPayload(IXmlDocumentFactory* factory, const ScanJobSettings& settings,
                                   IXmlDocument** document);

    // The JobState of a job document (1 Processing ... 6 Completed); 0 on failure.
    HRESULT EvaluateJobState(IXmlDocument* job, LONG* jobState);
    // Fetches the job at its URL: the job state, and the state of the page about to be uploaded
    // (Processing) or just finished (ProcessingError, Canceled, Completed); 0 for other states.
    HRESULT GetJobAndPageState(const std::u16string& jobUrl, LONG* jobState, LONG* pageState);
    // The job state and, while the job is Processing, its PreScanPage (the record is untouched
    // otherwise).
    HRESULT GetPreScanInfo(const std::u16string& jobUrl, LONG* jobState, PreScanInfo* info);
    // The job state and, while Processing or Completed, its PostScanPage (the record is zeroed
    // first; a Canceled job leaves it zero, another state gives E_FAIL).
    HRESULT GetPostScanInfo(const std::u16string& jobUrl, LONG* jobState, PostScanInfo* info);
    // The scan status: 1 (Idle, CoverOpen) when the document lacks the element.
    HRESULT GetScannerState(LONG* scannerState);
    HRESULT GetAdfState(LONG* adfState);

private:
    HRESULT GetScanStatus(bool adf, LONG* value);
    // Runs `question` (guarded: what it throws becomes a result), which reads the document `key`
    // names (a resource type or a job's URL), unless that document's GET ended by its time bound
    // before (then that failure, at once, logged in `log`).
    HRESULT AskOnce(QVLogging::CLogFunction& log, const std::u16string& key, const std::function<HRESULT()>& question);

    std::atomic<LONG> m_inputSource{0};
    std::mutex m_timedOutLock;
    std::set<std::u16string> m_timedOut;  // the documents that did not come in time
};

}  // namespace QVDeviceModel
