// The emulated scanner: scan status, jobs, job documents, page data and cancellation.
#include "tools/emulator/ScanJobs.h"

#include <qv/SchemaHost.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvemu {

namespace {

// Built once, on first use, from the schema host. JobsNs below works the same way.
const std::string& JobsNs() {
    static const std::string ns = std::string("http://") + qv::kSchemaHost + "/schemas/imaging/con/brix/jobs/2009/04/30";
    return ns;
}
const std::string& ScanNs() {
    static const std::string ns = std::string("http://") + qv::kSchemaHost + "/schemas/imaging/con/cnx/scan/2008/08/19";
    return ns;
}

// The whole text must be a base-10 number within low..high. "12x" and "" fail, leading blanks are
// accepted by strtoll, and an overflow clamps to the extreme, which the range then rejects.
bool Number(const std::string& text, long long low, long long high, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && value >= low && value <= high;
}

// The text of the first element with this local name (any prefix), or empty.
std::string ElementText(const std::string& xml, const std::string& localName) {
    // A tag name ends at its first space, slash or '>', and any prefix before ':' is dropped.
    // Self-closing tags are passed over. Example: "<scan:Width>2550</scan:Width>" with "Width"
    // gives "2550". The text runs to the next '<' and is neither trimmed nor unescaped. A closing
    // tag reads as an empty name and never matches.
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        size_t end = xml.find_first_of(" />", at + 1);
        if (end == std::string::npos) return std::string();
        std::string name = xml.substr(at + 1, end - at - 1);
        size_t colon = name.find(':');
        if (colon != std::string::npos) name = name.substr(colon + 1);
        size_t close = xml.find('>', at);
        if (close == std::string::npos) return std::string();
        if (name == localName && xml[close - 1] != '/') {
            size_t next = xml.find('<', close);
            return next == std::string::npos ? std::string() : xml.substr(close + 1, next - close - 1);
        }
        at = close;
    }
    return std::string();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "/Scan/Jobs/<id>" or "/Scan/Jobs/<id>/Pages/<n>": the numbers, or false.
bool ParseJobPath(const std::string& path, int& id, int& page) {
    // The id must be 1..1000000 and the page 1..100000; page 0 means the job itself.
    // "/Scan/Jobs/7/Pages/2" gives 7 and 2. "/Scan/Jobs/7/" and "/Scan/Jobs/7/Pages/" fail.
    static const std::string prefix = "/Scan/Jobs/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    long long value = 0;
    if (!Number(rest.substr(0, slash), 1, 1000000, value)) return false;
    id = static_cast<int>(value);
    page = 0;
    if (slash == std::string::npos) return true;
    static const std::string pages = "/Pages/";
    if (rest.compare(slash, pages.size(), pages) != 0) return false;
    if (!Number(rest.substr(slash + pages.size()), 1, 100000, value)) return false;
    page = static_cast<int>(value);
    return true;
}

}  // namespace

// Reads key=value lines. A '#' starts a comment, and blank lines are skipped. The key is taken as
// written, so "sheets = 3" fails on the key "sheets ". All or nothing: config changes only when
// every line reads, and a key never given keeps the default of a fresh ScannerConfig.
bool ParseScannerConfig(const std::string& text, ScannerConfig& config, std::string& error) {
    ScannerConfig parsed;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        size_t eq = line.find('=');
        std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
        long long n = 0;
        bool ok = eq != std::string::npos;
        // A line without '=' is an error; ok is already false here.
        if (!ok) {
        } else if (key == "scanner_state") parsed.scannerState = value;
        else if (key == "adf_state") parsed.adfState = value;
        else if (!Number(value, 0, 1000000000, n)) ok = false;
        else if (key == "sheets") parsed.sheets = static_cast<int>(n);
        else if (key == "busy_polls") parsed.busyPolls = static_cast<int>(n);
        else if (key == "announce_polls") parsed.announcePolls = static_cast<int>(n);
        else if (key == "prepare_polls") parsed.preparePolls = static_cast<int>(n);
        else if (key == "blocked_polls") parsed.blockedPolls = static_cast<int>(n);
        else if (key == "device_cancel_page") parsed.deviceCancelPage = static_cast<int>(n);
        else if (key == "busy_after_cancel") parsed.busyAfterCancel = static_cast<int>(n);
        else if (key == "drop_page") parsed.dropPage = static_cast<int>(n);
        else if (key == "drop_bytes") parsed.dropBytes = n;
        else if (key == "drop_pause_ms") parsed.dropPauseMs = static_cast<int>(n);
        else if (key == "width" && n <= 60000) parsed.width = static_cast<unsigned>(n);
        else if (key == "height" && n <= 60000) parsed.height = static_cast<unsigned>(n);
        else if (key == "quality" && n <= 100) parsed.quality = static_cast<int>(n);
        else if (key == "jpeg_lines" && n <= 60000) parsed.jpegLines = static_cast<unsigned>(n);
        else if (key == "empty_page") parsed.emptyPage = static_cast<int>(n);
        else if (key == "url_when_ready" && n <= 1) parsed.urlWhenReady = n == 1;
        else if (key == "bytes_per_line" && n <= 0xFFFFFFFFll) parsed.bytesPerLine = n;
        else ok = false;
        if (!ok) {
            // The error quotes the line after its comment and its outer blanks are removed.
            error = "scanner line " + std::to_string(lineNumber) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    config = parsed;
    return true;
}

ScanJobs::ScanJobs(std::string configFile, RequestLog& log) : m_file(std::move(configFile)), m_log(log) {}

// Runs under m_lock on each scanner request. A failed stat keeps the current config.
void ScanJobs::ReloadIfChanged() {
    struct stat info {};
    if (::stat(m_file.c_str(), &info) != 0) return;
    const std::int64_t stamp = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // The identity too: a file renamed over it may keep its size and time within a clock tick.
    if (static_cast<std::uintmax_t>(info.st_size) == m_size && stamp == m_stamp &&
        static_cast<std::uintmax_t>(info.st_ino) == m_inode)
        return;
    // The new identity is recorded before parsing. A file that fails to parse is therefore
    // reported once and read again only after it changes, while the last good config stays.
    m_size = static_cast<std::uintmax_t>(info.st_size);
    m_stamp = stamp;
    m_inode = static_cast<std::uintmax_t>(info.st_ino);
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    ScannerConfig config;
    if (!ParseScannerConfig(text.str(), config, error)) {
        std::fprintf(stderr, "qv_emulator: %s\n", error.c_str());
        return;
    }
    m_config = config;
    // A new config restarts the busy count, which -1 leaves for the next status poll to load, and
    // puts every sheet back in the feeder.
    m_busyLeft = -1;
    m_sheetsUsed = 0;
}

// Claims the status GETs, job creation, the end-of-pause POST, GETs of a job or its pages, and
// PUTs of a job. Any other request goes on to the Responder's other sources.
bool ScanJobs::Handles(const std::string& method, const std::string& path) const {
    if (!Enabled()) return false;
    if (method == "GET" && (path == "/Scan/Status" || path == "/Scan/Device/Status")) return true;
    if (method == "POST" && (path == "/Scan/Jobs" || path == kEndDropPause)) return true;
    int id = 0, page = 0;
    if (!ParseJobPath(path, id, page)) return false;
    return method == "GET" || (method == "PUT" && page == 0);
}

// Example: busy_polls=2. After a reload the first two polls report BusyWithScanJob and the third
// the configured state. A device cancel sets the count to busy_after_cancel again. Without a
// configured feeder state, the feeder reads Loaded while sheets remain.
std::string ScanJobs::StatusDocument() {
    if (m_busyLeft < 0) m_busyLeft = m_config.busyPolls;
    std::string scanner = m_config.scannerState;
    if (m_busyLeft > 0) {
        --m_busyLeft;
        scanner = "BusyWithScanJob";
    }
    std::string adf = m_config.adfState;
    if (adf.empty()) adf = m_config.sheets - m_sheetsUsed > 0 ? "Loaded" : "Empty";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><scan:ScanStatus xmlns:scan=\"" + ScanNs() +
           "\"><scan:ScannerState>" + scanner + "</scan:ScannerState><scan:AdfState>" + adf +
           "</scan:AdfState></scan:ScanStatus>";
}

// The announced page starts as ReadyToUpload at once when prepare_polls is 0.
void ScanJobs::Announce(Job& job, int number) {
    job.hasPre = true;
    job.pre = Page();
    job.pre.number = number;
    job.pre.preparePolls = m_config.preparePolls;
    job.pre.state = m_config.preparePolls > 0 ? "PreparingScan" : "ReadyToUpload";
    // The feeder pulls a sheet for its first side.
    if (job.adf && (!job.duplex || number % 2 == 1)) ++m_sheetsUsed;
}

// Sizes in the request are in 300-dpi units and are scaled by the resolution: a width of 2550 at
// 600 dpi gives 5100 pixels. Configured width and height replace the computed size. Gray and K
// have one channel, anything else three. Raw K is 1 bit per channel.
void ScanJobs::PostJob(const std::string& body, httplib::Response& response) {
    auto job = std::make_shared<Job>();
    long long xres = 300, yres = 300, width = 2550, height = 3300, left = 0, top = 0;
    Number(ElementText(body, "XResolution"), 1, 4800, xres);
    Number(ElementText(body, "YResolution"), 1, 4800, yres);
    Number(ElementText(body, "XStart"), 0, 100000, left);
    Number(ElementText(body, "YStart"), 0, 100000, top);
    Number(ElementText(body, "Width"), 1, 100000, width);
    Number(ElementText(body, "Height"), 1, 100000, height);
    job->adf = ElementText(body, "InputSource") == "Adf";
    // Duplex is taken from ">Duplex<" anywhere in the body, and only for the feeder.
    job->duplex = job->adf && Contains(body, ">Duplex<");
    job->jpeg = ElementText(body, "Format") == "Jpeg";
    const std::string colour = ElementText(body, "ColorSpace");
    job->geometry.width = m_config.width ? m_config.width : static_cast<unsigned>(width * xres / 300);
    job->geometry.height = m_config.height ? m_config.height : static_cast<unsigned>(height * yres / 300);
    job->geometry.left = static_cast<unsigned>(left * xres / 300);
    job->geometry.top = static_cast<unsigned>(top * yres / 300);
    job->geometry.channels = colour == "Gray" || colour == "K" ? 1 : 3;
    job->geometry.bitsPerChannel = colour == "K" && !job->jpeg ? 1 : 8;
    if (job->adf) {
        const int sheets = m_config.sheets - m_sheetsUsed;
        // A feeder job with no sheets left gets 409 and is not kept.
        if (sheets <= 0) {
            response.status = 409;
            return;
        }
        // Example: sheets=3 with 1 used, duplex: 2 sheets give 4 pages.
        job->pagesTotal = sheets * (job->duplex ? 2 : 1);
    }
    // These settings are echoed in each job document's BufferInfo.
    job->settingsXml = "<scan:ScanSettings><scan:XResolution>" + std::to_string(xres) + "</scan:XResolution>" +
                       "<scan:YResolution>" + std::to_string(yres) + "</scan:YResolution><scan:Format>" +
                       (job->jpeg ? "Jpeg" : "Raw") + "</scan:Format><scan:ColorSpace>" +
                       (colour.empty() ? "Color" : colour) + "</scan:ColorSpace><scan:InputSource>" +
                       (job->adf ? "Adf" : "Platen") + "</scan:InputSource></scan:ScanSettings>";
    // Ids rise from m_nextId, and a job stays in m_jobs.
    job->id = m_nextId++;
    job->blockedPolls = m_config.blockedPolls;
    job->announcePolls = m_config.announcePolls;
    // With announce_polls 0, page 1 is announced at once; otherwise it is announced after that
    // many reads of the job document.
    if (job->announcePolls == 0) Announce(*job, 1);
    m_jobs[job->id] = job;
    response.status = 201;
    response.set_header("Location", "/Scan/Jobs/" + std::to_string(job->id));
}

// Each read counts an update, giving JobStateUpdate "<id>-<n>". While blockedPolls lasts, a read
// reports Blocked, leaves out the PreScanPage and moves no state.
std::string ScanJobs::JobDocument(Job& job) {
    std::string state = job.state;
    if (job.blockedPolls > 0) {
        --job.blockedPolls;
        state = "Blocked";
    }
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><j:Job xmlns:j=\"" << JobsNs() << "\" xmlns:scan=\"" << ScanNs()
        << "\"><j:JobUrl>/Scan/Jobs/" << job.id << "</j:JobUrl><j:JobCategory>Scan</j:JobCategory><j:JobState>"
        << state << "</j:JobState><j:JobStateUpdate>" << job.id << "-" << ++job.update
        << "</j:JobStateUpdate><scan:ScanJob>";
    if (job.hasPost)
        xml << "<scan:PostScanPage><scan:PageNumber>" << job.post.number << "</scan:PageNumber><scan:PageState>"
            << job.post.state << "</scan:PageState><scan:TotalLines>" << job.postLines
            << "</scan:TotalLines></scan:PostScanPage>";
    if (job.hasPre && state != "Blocked") {
        const PageGeometry& g = job.geometry;
        xml << "<scan:PreScanPage><scan:PageNumber>" << job.pre.number << "</scan:PageNumber><scan:PageState>"
            << job.pre.state << "</scan:PageState><scan:BufferInfo>" << job.settingsXml << "<scan:ImageWidth>"
            << g.width << "</scan:ImageWidth><scan:ImageHeight>" << g.height << "</scan:ImageHeight><scan:BytesPerLine>"
            << (m_config.bytesPerLine ? static_cast<unsigned long long>(m_config.bytesPerLine) : g.BytesPerLine())
            << "</scan:BytesPerLine><scan:Cooked>disabled</scan:Cooked></scan:BufferInfo>";
        // With url_when_ready, the BinaryURL appears only once the page is ReadyToUpload.
        if (!m_config.urlWhenReady || job.pre.state == "ReadyToUpload")
            xml << "<scan:BinaryURL>/Scan/Jobs/" << job.id << "/Pages/" << job.pre.number << "</scan:BinaryURL>";
        xml << "<scan:ImageOrientation>Normal</scan:ImageOrientation></scan:PreScanPage>";
    }
    xml << "</scan:ScanJob></j:Job>";
    if (state == "Blocked") return xml.str();

    // The states move on with the requests that see them.
    if (job.state == "Processing" && !job.hasPre && job.announcePolls > 0 && --job.announcePolls == 0) {
        Announce(job, job.hasPost ? job.post.number + 1 : 1);
    } else if (job.hasPre && job.pre.state == "PreparingScan" && --job.pre.preparePolls <= 0) {
        job.pre.state = "ReadyToUpload";
    }
    return xml.str();
}

// Only a body with ">Canceled<" on a Processing job cancels; any other PUT changes nothing, and
// the caller answers 200 either way.
void ScanJobs::PutJob(Job& job, const std::string& body) {
    if (!Contains(body, ">Canceled<")) return;
    if (job.state != "Processing") return;
    job.state = "Canceled";
    if (job.hasPre) {
        // A sheet the feeder pulled for a page whose upload has not begun stays in the feeder.
        if (job.adf && job.pre.state != "Uploading" && (!job.duplex || job.pre.number % 2 == 1) && m_sheetsUsed > 0)
            --m_sheetsUsed;
        job.post = job.pre;
        job.post.state = "CanceledByClient";
        job.postLines = 0;
        job.hasPost = true;
        job.hasPre = false;
    }
}

// Takes m_lock itself, because it is called from a page's content provider, outside the lock
// Answer holds.
void ScanJobs::PageSent(int jobId, int page, bool completed, bool empty) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_jobs.find(jobId);
    if (found == m_jobs.end() || !completed) return;
    Job& job = *found->second;
    // A late or repeated report for a page that is no longer the current one is ignored.
    if (job.state != "Processing" || !job.hasPre || job.pre.number != page) return;
    job.post = job.pre;
    job.post.state = "UploadCompleted";
    job.postLines = empty ? 0 : job.geometry.height;
    job.hasPost = true;
    job.hasPre = false;
    // A feeder job announces its next page until pagesTotal; a platen job completes after its one
    // page.
    if (job.adf && page < job.pagesTotal) {
        job.announcePolls = m_config.announcePolls;
        if (job.announcePolls == 0) Announce(job, page + 1);
    } else {
        job.state = "Completed";
    }
}

std::string ScanJobs::PageBytes(const Job& job, int page, int quality, unsigned jpegLines) {
    PageGeometry g = job.geometry;
    // Even pages of a duplex job are back sides and are turned.
    g.turned = job.duplex && page % 2 == 0;
    // Made once per page number and form, so that a job's pages cost the emulator no time after
    // the first job that sent them.
    const std::string key = std::to_string(page) + "/" + std::to_string(g.width) + "x" + std::to_string(g.height) +
                            "+" + std::to_string(g.left) + "+" + std::to_string(g.top) + (g.turned ? "/turned/" : "/") +
                            std::to_string(g.channels) + "/" + std::to_string(g.bitsPerChannel) + "/" +
                            (job.jpeg ? "jpeg" : "raw") + "/" + std::to_string(quality) + (job.adf ? "/dnl" : "") +
                            "/" + std::to_string(jpegLines);
    {
        // The page is made outside the lock so other requests are not held up by an encode. Two
        // threads asking at once may both make it, and the later copy is kept.
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_pages.find(key);
        if (found != m_pages.end()) return *found->second;
    }
    // The seed is the page number, so page n has the same content in every job of the same form.
    const unsigned seed = static_cast<unsigned>(page);
    auto made = std::make_shared<std::string>(job.jpeg ? JpegPage(g, seed, quality, job.adf, jpegLines)
                                                       : RawPage(g, seed));
    std::lock_guard<std::mutex> guard(m_lock);
    // At kKeptPages entries the whole cache is emptied rather than trimmed.
    if (m_pages.size() >= kKeptPages) m_pages.clear();
    m_pages[key] = made;
    return *made;
}

// Read once from the environment. An empty value turns encoding ahead off.
const std::string& ScanJobs::EncodeAheadReport() {
    static const std::string report = [] {
        const char* file = std::getenv("QV_EMULATOR_ENCODE_AHEAD");
        return std::string(file ? file : "");
    }();
    return report;
}

void ScanJobs::EncodeAhead(const Job& job, int quality, unsigned jpegLines) {
    // The job's pages are made before it is answered, once, so that their making is no part of
    // the job's transfers; how long it took goes to the report for the benchmark to leave out.
    const auto wallStart = std::chrono::steady_clock::now();
    timespec cpuStart{}, cpuEnd{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    // At most kKeptPages - 1 pages are made, fewer than the cache holds before it empties.
    const int pages = std::min<int>(job.pagesTotal, static_cast<int>(kKeptPages) - 1);
    for (int page = 1; page <= pages; ++page) PageBytes(job, page, quality, jpegLines);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    // The CPU time is this thread's only, from CLOCK_THREAD_CPUTIME_ID.
    const double cpuMs = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
    // Appends "encode <job id> <pages> <wall ms> <cpu ms>". When the file cannot be opened, no
    // line is written.
    if (std::FILE* out = std::fopen(EncodeAheadReport().c_str(), "a")) {
        std::fprintf(out, "encode %d %d %.1f %.1f\n", job.id, pages, wallMs, cpuMs);
        std::fclose(out);
    }
}

// Called from the content provider once a dropped page reaches its drop point.
void ScanJobs::PageDropped(int jobId, int page) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_jobs.find(jobId);
    if (found == m_jobs.end()) return;
    Job& job = *found->second;
    if (job.state != "Processing" || !job.hasPre || job.pre.number != page) return;
    job.state = "Canceled";
    job.post = job.pre;
    job.post.state = "CanceledByDevice";
    job.postLines = 0;
    job.hasPost = true;
    job.hasPre = false;
}

// A page is served only when the job is Processing, the page is its current one and the page is
// ReadyToUpload; otherwise the answer is 409, or 404 for an unknown job. Marking the page
// Uploading under the lock gives a second GET 409. The config is copied so the rest runs on one
// snapshot without the lock.
void ScanJobs::AnswerPage(int jobId, int page, httplib::Response& response, std::string& form, size_t& bytes) {
    std::shared_ptr<Job> job;
    ScannerConfig config;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_jobs.find(jobId);
        if (found == m_jobs.end()) {
            response.status = 404;
            return;
        }
        job = found->second;
        if (job->state != "Processing" || !job->hasPre || job->pre.number != page ||
            job->pre.state != "ReadyToUpload") {
            response.status = 409;
            return;
        }
        job->pre.state = "Uploading";
        config = m_config;
    }
    response.status = 200;
    // PAGE lines give the job, the page, the bytes sent and their SHA-256.
    if (page == config.emptyPage) {
        // A page without a line: an empty transfer, complete at once.
        m_log.Write({"PAGE", std::to_string(jobId), std::to_string(page), "0", Sha256Hex("")});
        PageSent(jobId, page, true, true);
        form = "sized";
        response.set_content("", job->jpeg ? "image/jpeg" : "application/octet-stream");
        return;
    }
    auto data = std::make_shared<std::string>(PageBytes(*job, page, config.quality, config.jpegLines));
    // The job is cancelled before any byte goes out, and the busy count is restarted from
    // busy_after_cancel.
    if (page == config.deviceCancelPage) {
        // The device stops the page half-way: a short body that ends properly, and the job and
        // page read as cancelled at the device.
        data->resize(data->size() / 2);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            job->state = "Canceled";
            job->post = job->pre;
            job->post.state = "CanceledByDevice";
            job->postLines = 0;
            job->hasPost = true;
            job->hasPre = false;
            m_busyLeft = config.busyAfterCancel;
        }
        m_log.Write({"PAGE", std::to_string(jobId), std::to_string(page), std::to_string(data->size()),
                     Sha256Hex(*data)});
        form = "chunked";
        bytes = data->size();
        response.set_chunked_content_provider("application/octet-stream",
                                              [data](size_t offset, httplib::DataSink& sink) {
                                                  if (offset >= data->size()) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  // Chunks are at most 64 KiB.
                                                  size_t n = std::min<size_t>(65536, data->size() - offset);
                                                  return sink.write(data->data() + offset, n);
                                              });
        return;
    }
    // Example: a 1,000,000-byte page with drop_bytes -1 drops at 500,000. A drop_bytes above the
    // size is clipped to the size.
    size_t dropAt = data->size();
    if (page == config.dropPage)
        dropAt = config.dropBytes >= 0 ? std::min<size_t>(data->size(), static_cast<size_t>(config.dropBytes))
                                       : data->size() / 2;
    // The logged length and hash cover only the bytes that will arrive.
    m_log.Write({"PAGE", std::to_string(jobId), std::to_string(page), std::to_string(dropAt),
                 Sha256Hex(data->substr(0, dropAt))});
    form = "sized";
    // The answer logs the full size, the Content-Length, not the drop point.
    bytes = data->size();
    const bool drop = page == config.dropPage;
    const int pauseMs = config.dropPauseMs;
    response.set_content_provider(
        data->size(), job->jpeg ? "image/jpeg" : "application/octet-stream",
        [this, data, dropAt, drop, pauseMs, jobId, page](size_t offset, size_t, httplib::DataSink& sink) {
            // At the drop point the pause, if any, runs first, and a POST to kEndDropPause can end
            // it early. The job is then cancelled at the device before the connection ends.
            if (drop && offset >= dropAt) {
                if (pauseMs > 0) DropPause(pauseMs);
                PageDropped(jobId, page);
                return false;  // the connection is closed in the middle of the page
            }
            // Writes 64 KiB pieces, stopping at the drop point when the page drops.
            size_t end = std::min(drop ? dropAt : data->size(), offset + 65536);
            // The page reads as uploaded before its last bytes go out, so the host that has them
            // never finds it still uploading.
            if (!drop && end == data->size()) PageSent(jobId, page, true);
            return sink.write(data->data() + offset, end - offset);
        });
}

// Waits for the time or the flag, and clears the flag afterwards either way.
void ScanJobs::DropPause(int pauseMs) {
    std::unique_lock<std::mutex> lock(m_pauseLock);
    m_pauseEnded.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return m_endDropPause; });
    m_endDropPause = false;
}

// Each request rereads the config if it changed. Job state is read and changed under m_lock. Page
// bodies and encoding ahead run after the lock is released.
void ScanJobs::Answer(const httplib::Request& request, const std::string& body, httplib::Response& response,
                      std::string& form, size_t& bytes) {
    form = "empty";
    bytes = 0;
    if (request.path == kEndDropPause) {
        {
            std::lock_guard<std::mutex> guard(m_pauseLock);
            m_endDropPause = true;
        }
        m_pauseEnded.notify_all();
        response.status = 200;
        return;
    }
    int id = 0, page = 0;
    std::string document;
    std::shared_ptr<Job> created;
    int quality = 0;
    unsigned jpegLines = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ReloadIfChanged();
        if (request.method == "GET" && (request.path == "/Scan/Status" || request.path == "/Scan/Device/Status")) {
            document = StatusDocument();
        } else if (request.method == "POST") {
            PostJob(body, response);
            // Only with encoding ahead enabled and a job made does the request go on past the
            // lock. Otherwise POST keeps PostJob's 201 or 409.
            if (response.status == 201 && !EncodeAheadReport().empty()) {
                // m_nextId - 1 is the id PostJob just gave.
                created = m_jobs[m_nextId - 1];
                quality = m_config.quality;
                jpegLines = m_config.jpegLines;
            }
            if (!created) return;
        } else if (ParseJobPath(request.path, id, page) && page == 0) {
            auto found = m_jobs.find(id);
            if (found == m_jobs.end()) {
                response.status = 404;
                return;
            }
            if (request.method == "PUT") {
                PutJob(*found->second, body);
                response.status = 200;
                return;
            }
            document = JobDocument(*found->second);
        }
    }
    if (created) {
        // The job's pages are made before the 201 goes out.
        EncodeAhead(*created, quality, jpegLines);
        return;
    }
    if (page != 0) {
        // AnswerPage takes the lock itself.
        AnswerPage(id, page, response, form, bytes);
        return;
    }
    // Status and job documents are sent whole as XML.
    response.status = 200;
    form = "sized";
    bytes = document.size();
    response.set_content(document, "text/xml");
}

}  // namespace qvemu
