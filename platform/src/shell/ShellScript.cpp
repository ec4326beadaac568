// The shell stand-ins' script and request log under the platform root, and the person's opener.
#include "ShellScript.h"

#include "RecordFile.h"
#include "platform/text.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Passed to posix_spawn so the opener inherits this process's environment.
extern char** environ;

namespace plat::shell {
namespace {

// The lock only orders this process's own threads; other processes rely on Replace's rename, and
// their edits can still overwrite each other.
std::mutex g_scriptLock;  // read-modify-write of the script by this process's threads

// Each call makes sure the shell folder exists under the root.
std::string ScriptPath() { return records::RootSubfolder("shell") + "/script.txt"; }
std::string RequestsPath() { return records::RootSubfolder("shell") + "/requests.log"; }

// These names form the "desktop.<name>" keys of the script, so renaming a case changes what
// scripts must say.
const char* StepName(DesktopStep step) {
    switch (step) {
        case DesktopStep::Create: return "Create";
        case DesktopStep::FindWindowSW: return "FindWindowSW";
        case DesktopStep::ServiceProvider: return "ServiceProvider";
        case DesktopStep::QueryService: return "QueryService";
        case DesktopStep::QueryActiveShellView: return "QueryActiveShellView";
        case DesktopStep::GetItemObject: return "GetItemObject";
        case DesktopStep::FolderViewDual: return "FolderViewDual";
        case DesktopStep::Application: return "Application";
        case DesktopStep::ShellDispatch2: return "ShellDispatch2";
        case DesktopStep::ShellExecute: return "ShellExecute";
    }
    return "?";
}


}  // namespace

// Read anew on each call, so a script written by another process takes effect at the next request.
// Missing or unreadable values give the defaults 0 and 42.
Answers CurrentAnswers() {
    records::Fields fields;
    Answers answers;
    if (!records::Read(ScriptPath(), fields)) return answers;
    answers.shellExecuteExError = DWORD(records::Number(records::Value(fields, "ShellExecuteExW"), 0));
    answers.shellExecuteResult = INT_PTR(records::Number(records::Value(fields, "ShellExecuteW"), 42));
    return answers;
}

bool DesktopAnswer(DesktopStep step, HRESULT& hr, bool& noObject) {
    records::Fields fields;
    if (!records::Read(ScriptPath(), fields)) return false;
    // An empty value counts the same as a missing key.
    std::string value = records::Value(fields, std::string("desktop.") + StepName(step));
    if (value.empty()) return false;
    size_t comma = value.find(',');
    // The text before the comma is read in C notation, and a value with no comma is read whole.
    // The DWORD cast makes "0x80004002" the failing HRESULT it spells; unreadable text gives 0,
    // which is S_OK.
    hr = HRESULT(DWORD(records::Number(value.substr(0, comma), 0)));
    // Only exactly ",noobject" after the comma counts.
    noObject = comma != std::string::npos && value.substr(comma + 1) == "noobject";
    return true;
}

void SetAnswers(const Answers& answers) {
    std::lock_guard<std::mutex> guard(g_scriptLock);
    records::Fields fields;
    // If there is no script yet, fields stay empty and a new one is written; desktop entries
    // already present are kept.
    records::Read(ScriptPath(), fields);
    records::Set(fields, "ShellExecuteExW", std::to_string(answers.shellExecuteExError));
    // Widened so the text is the same on any INT_PTR width.
    records::Set(fields, "ShellExecuteW", std::to_string(static_cast<long long>(answers.shellExecuteResult)));
    records::Replace(ScriptPath(), fields);
}

void ScriptDesktopStep(DesktopStep step, HRESULT hr, bool noObject) {
    std::lock_guard<std::mutex> guard(g_scriptLock);
    records::Fields fields;
    records::Read(ScriptPath(), fields);
    char value[32];
    // Written in the form that DesktopAnswer reads back, for example "0x80004002,noobject"; 32
    // bytes hold the longest form.
    std::snprintf(value, sizeof value, "0x%08X%s", unsigned(hr), noObject ? ",noobject" : "");
    records::Set(fields, std::string("desktop.") + StepName(step), value);
    records::Replace(ScriptPath(), fields);
}

void ResetScript() {
    std::lock_guard<std::mutex> guard(g_scriptLock);
    // Removal brings back every default answer; the request log is left as it is.
    std::remove(ScriptPath().c_str());
}

void Record(const Request& request) {
    // Every field is written for every call, even ones the call never sets, so Requests can read
    // them all back the same way.
    records::Fields fields{
        {"process", std::to_string(request.process)},
        {"size", std::to_string(request.size)},
        {"mask", std::to_string(request.mask)},
        {"window", request.window ? "1" : "0"},
        {"verb", Utf16ToUtf8(request.verb)},
        {"file", Utf16ToUtf8(request.file)},
        {"parameters", Utf16ToUtf8(request.parameters)},
        {"directory", Utf16ToUtf8(request.directory)},
        {"show", std::to_string(request.show)},
        {"parameterstype", std::to_string(request.parametersType)},
        {"directorytype", std::to_string(request.directoryType)},
        {"verbtype", std::to_string(request.verbType)},
        {"showtype", std::to_string(request.showType)},
        {"answer", std::to_string(request.answer)},
    };
    // Goes in as one Append, so requests from several processes do not interleave.
    records::Append(RequestsPath(), request.call, fields);
}

std::vector<Request> Requests() {
    std::vector<Request> requests;
    // A missing log gives no requests.
    for (const auto& [title, fields] : records::ReadAll(RequestsPath())) {
        Request r;
        r.call = title;
        r.process = DWORD(records::Number(records::Value(fields, "process"), 0));
        r.size = DWORD(records::Number(records::Value(fields, "size"), 0));
        r.mask = ULONG(records::Number(records::Value(fields, "mask"), 0));
        r.window = records::Value(fields, "window") == "1";
        r.verb = Utf8ToUtf16(records::Value(fields, "verb"));
        r.file = Utf8ToUtf16(records::Value(fields, "file"));
        r.parameters = Utf8ToUtf16(records::Value(fields, "parameters"));
        r.directory = Utf8ToUtf16(records::Value(fields, "directory"));
        r.show = int(records::Number(records::Value(fields, "show"), 0));
        r.parametersType = VARTYPE(records::Number(records::Value(fields, "parameterstype"), 0));
        r.directoryType = VARTYPE(records::Number(records::Value(fields, "directorytype"), 0));
        r.verbType = VARTYPE(records::Number(records::Value(fields, "verbtype"), 0));
        r.showType = VARTYPE(records::Number(records::Value(fields, "showtype"), 0));
        r.answer = records::Number(records::Value(fields, "answer"), 0);
        requests.push_back(std::move(r));
    }
    return requests;
}

void OpenForPerson(const std::u16string& address) {
    const char* opener = std::getenv("QV_SHELL_OPEN");
    // Does nothing unless QV_SHELL_OPEN is exactly "xdg-open".
    if (!opener || std::strcmp(opener, "xdg-open") != 0) return;
    std::u16string scheme = ToLower(address.substr(0, 8));
    if (scheme.rfind(u"http://", 0) != 0 && scheme.rfind(u"https://", 0) != 0) return;
    std::string url = Utf16ToUtf8(address);
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return;
    // the address is an argument of its own, never part of the shell's command text; the shell
    // leaves xdg-open running in the background and ends at once
    const char* argv[] = {"/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 </dev/null &", "sh", url.c_str(), nullptr};
    pid_t pid = 0;
    // A failed spawn is ignored.
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return;
    int status = 0;
    // Waits only for sh, which returns at once, and retries when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace plat::shell
