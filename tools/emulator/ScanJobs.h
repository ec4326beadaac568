// The emulated scanner: the scan status, scan jobs created by POSTing ScanSettings to
// "/Scan/Jobs", their job documents with the pre- and post-scan pages, the page data and the
// cancellation of a job by PUT; and the control request POST /Emulator/EndDropPause, which ends a
// dropped page's pause (drop_pause_ms) at once, or the next one when none runs.
//
// Switched on with --scanner FILE. The file (read again when it changes) holds "key=value" lines
// ("#" starts a comment); its keys (the feeder's sheets, the status's and the job's polls, device
// cancels, dropped and empty pages, page sizes, JPEG quality and short JPEG data, the BinaryURL's
// and the BufferInfo's forms) are listed in tools/emulator/README.md, with ScannerConfig below.
// A job cancelled by PUT before its announced page's upload has begun leaves that page's sheet in
// the feeder. A page is the area of the ScanSettings (XStart, YStart, Width, Height) on its side of
// the sheet; a duplex job's back sides (its even pages) go out turned by 180 degrees, as a duplex
// feeder delivers them. The job document's states advance only with the requests (never with
// time): a page becomes ReadyToUpload after its polls, Uploading when its data is asked for,
// UploadCompleted when the last byte has been handed to the connection; a feeder job then
// announces its next page, or reads Completed after the last one. Every page sent is written to
// the request log as
//   PAGE <job> <page> <bytes> <sha256>
#pragma once

#include "tools/emulator/PageData.h"
#include "tools/emulator/RequestLog.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qvemu {

// The control request that ends a dropped page's pause.
constexpr char kEndDropPause[] = "/Emulator/EndDropPause";

struct ScannerConfig {
    int sheets = 1;
    int busyPolls = 0;
    std::string scannerState = "Idle";
    std::string adfState;
    int announcePolls = 0;
    int preparePolls = 0;
    int blockedPolls = 0;
    int deviceCancelPage = 0;
    int busyAfterCancel = 0;
    int dropPage = 0;
    long long dropBytes = -1;
    int dropPauseMs = 0;
    unsigned width = 0;
    unsigned height = 0;
    int quality = 85;
    unsigned jpegLines = 0;
    int emptyPage = 0;
    bool urlWhenReady = false;
    long long bytesPerLine = 0;  // 0: the page's own
};

// Parses the scanner file; false with a message naming the line it cannot read.
bool ParseScannerConfig(const std::string& text, ScannerConfig& config, std::string& error);

// Thread-safe: one lock over the scanner's state; page bytes are made outside it.
class ScanJobs {
public:
    ScanJobs(std::string configFile, RequestLog& log);  // an empty name: no scanner
    bool Enabled() const { return !m_file.empty(); }
    // The requests the scanner answers: the scan status, the job POST, a job's GET and PUT, a
    // page's GET.
    bool Handles(const std::string& method, const std::string& path) const;
    // Answers one of them; the status, body form and size go to the caller's log line.
    void Answer(const httplib::Request& request, const std::string& body, httplib::Response& response,
                std::string& form, size_t& bytes);

private:
    struct Page {
        int number = 0;
        std::string state = "PreparingScan";
        int preparePolls = 0;
    };
    struct Job {
        int id = 0;
        bool adf = false;
        bool duplex = false;
        bool jpeg = false;
        PageGeometry geometry;
        std::string settingsXml;  // echoed in the page's BufferInfo
        int pagesTotal = 1;
        std::string state = "Processing";
        int blockedPolls = 0;
        int announcePolls = 0;
        int update = 0;
        bool hasPre = false;
        Page pre;
        bool hasPost = false;
        Page post;
        unsigned postLines = 0;
    };

    void ReloadIfChanged();
    std::string StatusDocument();
    void PostJob(const std::string& body, httplib::Response& response);
    std::string JobDocument(Job& job);
    void PutJob(Job& job, const std::string& body);
    void AnswerPage(int jobId, int page, httplib::Response& response, std::string& form, size_t& bytes);
    void PageSent(int jobId, int page, bool completed, bool empty = false);
    // The device gives up a page whose connection it closed: job Canceled, page CanceledByDevice.
    void PageDropped(int jobId, int page);
    // The pause before a page's connection is closed: `pauseMs`, or until the control request
    // ends it (one sent before the pause ends the next one at once).
    void DropPause(int pauseMs);
    void Announce(Job& job, int number);
    // The page's bytes (the same for the same page number and form in every job).
    std::string PageBytes(const Job& job, int page, int quality, unsigned jpegLines);
    // With QV_EMULATOR_ENCODE_AHEAD naming a file: every page of a new job is made before the job
    // is answered, and the time that took is appended to the file (see the README).
    static const std::string& EncodeAheadReport();
    void EncodeAhead(const Job& job, int quality, unsigned jpegLines);
    static constexpr size_t kKeptPages = 24;

    std::string m_file;
    RequestLog& m_log;
    std::mutex m_lock;
    std::uintmax_t m_size = 0;
    std::int64_t m_stamp = -1;
    std::uintmax_t m_inode = 0;
    ScannerConfig m_config;
    int m_statusPolls = 0;
    int m_busyLeft = -1;  // -1: the configured busy polls not yet started
    int m_sheetsUsed = 0;
    int m_nextId = 1;
    std::map<int, std::shared_ptr<Job>> m_jobs;
    std::map<std::string, std::shared_ptr<const std::string>> m_pages;
    std::mutex m_pauseLock;  // over m_endDropPause
    std::condition_variable m_pauseEnded;
    bool m_endDropPause = false;
};

}  // namespace qvemu
