// The stand-in Task Scheduler's tasks, log and script under the platform root (TaskStore.h).
#include "TaskStore.h"

#include "../shell/RecordFile.h"
#include "platform/root.h"
#include "platform/text.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace plat::tasks {
namespace {

// StepFails holds this lock from bumping the count through reading the script, so the call number
// it counts and the script it reads belong to the same call. Only threads of this process are
// serialized.
std::mutex g_lock;                 // the step counts; read-modify-write of files by this process
// The key is the Step's integer value. operator[] creates an entry at zero on first use, so a
// step's first counted call is number 1. ResetCounts empties the map when the root is reset.
std::map<int, DWORD> g_stepCalls;  // calls of each step in this process on this root

// A task name longer than this (as UTF-8, escaped) is refused: the folder keeps one file per task.
constexpr size_t kMaxFileName = 240;

// The path is computed from the current root on every call, so nothing here caches a previous
// root.
std::string Folder() { return records::RootSubfolder("tasks"); }
std::string TasksFolder() {
    Folder();
    return records::RootSubfolder("tasks/root");
}
// The script and folder.log sit in "tasks", beside "tasks/root", so RegisteredTasks never reads
// them as tasks.
std::string ScriptPath() { return Folder() + "/script.txt"; }

const char* StepName(Step step) {
    static const char* const kNames[] = {"Create",     "Connect",      "GetFolder",    "NewTask",
                                         "GetSettings", "PutDisallowStartIfOnBatteries", "GetPrincipal",
                                         "PutRunLevel", "GetActions",  "CreateAction", "ExecAction",
                                         "PutPath",     "PutArguments", "Register",    "Run",
                                         "GetState",    "DeleteTask"};
    // The table is indexed by the enum value, so its names must follow the Step declaration order.
    // Each name forms the script key "fail.<Name>".
    return kNames[static_cast<int>(step)];
}

// The name as a file name: bytes outside [A-Za-z0-9._{}-] as %XX.
std::string FileName(const std::u16string& name) {
    // Since '%' is not a kept byte, it is itself escaped as %25, so the escaped text can always be
    // read back into the original bytes.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Each UTF-8 byte is escaped separately. For example, é (U+00E9) becomes bytes C3 A9 and then
    // "%C3%A9". The kMaxFileName limit therefore applies to this escaped length, not to the
    // character count.
    for (unsigned char c : Utf16ToUtf8(name)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '{' || c == '}' || c == '-')
            out += char(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    // RegisteredTasks skips directory entries that start with '.', so a name such as ".job" is
    // stored as "%2Ejob" to stay listed. An empty name stays empty.
    if (!out.empty() && out[0] == '.') out = "%2E" + out.substr(1);  // files starting with "." are not tasks
    return out;
}


// Every field is written into task before the name check, so task is overwritten even when this
// returns false. A record counts as a task only when its name is non-empty.
bool ToTask(const records::Fields& f, Task& task) {
    task.name = Utf8ToUtf16(records::Value(f, "name"));
    task.path = Utf8ToUtf16(records::Value(f, "path"));
    task.arguments = Utf8ToUtf16(records::Value(f, "arguments"));
    task.actions = DWORD(records::Number(records::Value(f, "actions"), 0));
    task.flags = LONG(records::Number(records::Value(f, "flags"), 0));
    task.userType = VARTYPE(records::Number(records::Value(f, "usertype"), 0));
    task.user = Utf8ToUtf16(records::Value(f, "user"));
    task.passwordType = VARTYPE(records::Number(records::Value(f, "passwordtype"), 0));
    task.sddlType = VARTYPE(records::Number(records::Value(f, "sddltype"), 0));
    task.logonType = TASK_LOGON_TYPE(records::Number(records::Value(f, "logontype"), 0));
    task.runLevel = TASK_RUNLEVEL_TYPE(records::Number(records::Value(f, "runlevel"), 0));
    // Only the exact text "0" reads as false; any other text, "1" included, reads as true.
    task.disallowStartIfOnBatteries = records::Value(f, "disallowstartifonbatteries") != "0";
    task.runs = DWORD(records::Number(records::Value(f, "runs"), 0));
    return !task.name.empty();
}

// Registered as a root reset hook, so that each new root starts its step counts from zero.
void ResetCounts() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_stepCalls.clear();
}

struct ResetHookRegistrar {
    // The hook is registered from a static constructor, during static initialization of this
    // translation unit.
    ResetHookRegistrar() { RegisterRootResetHook(&ResetCounts); }
} g_resetHook;

}  // namespace

// The call is counted before the script is read, so calls made with no script still count toward a
// later "from" value. For example, "fail.Run=0x80004005,3" lets calls 1 and 2 pass and fails call
// 3 and every call after it.
bool StepFails(Step step, HRESULT& hr) {
    records::Fields fields;
    std::lock_guard<std::mutex> guard(g_lock);
    DWORD call = ++g_stepCalls[static_cast<int>(step)];
    if (!records::Read(ScriptPath(), fields)) return false;
    std::string value = records::Value(fields, std::string("fail.") + StepName(step));
    // An absent or empty key means that step never fails.
    if (value.empty()) return false;
    size_t comma = value.find(',');
    // With no comma, failing starts at the first call, so the step fails every time.
    DWORD from = comma == std::string::npos ? 1 : DWORD(records::Number(value.substr(comma + 1), 1));
    if (call < from) return false;
    // With no comma, substr(0, npos) takes the whole value as the code. The value goes through
    // DWORD so that its 32-bit pattern is kept.
    hr = HRESULT(DWORD(records::Number(value.substr(0, comma), 0)));
    return true;
}

RunScript CurrentRunScript() {
    records::Fields fields;
    RunScript script;
    // When there is no script file, the defaults of a default-constructed RunScript are returned.
    // When the file exists but a key is missing, the defaults are 1 and 0.
    if (!records::Read(ScriptPath(), fields)) return script;
    script.startsAtRead = DWORD(records::Number(records::Value(fields, "startsatread"), 1));
    script.runsForReads = DWORD(records::Number(records::Value(fields, "runsforreads"), 0));
    return script;
}

void SetRunScript(const RunScript& script) {
    std::lock_guard<std::mutex> guard(g_lock);
    records::Fields fields;
    // A failed read leaves fields empty, so a missing script is created. Other keys, such as the
    // fail.* entries, are written back as they were read.
    records::Read(ScriptPath(), fields);
    records::Set(fields, "startsatread", std::to_string(script.startsAtRead));
    records::Set(fields, "runsforreads", std::to_string(script.runsForReads));
    records::Replace(ScriptPath(), fields);
}

// The counts in g_stepCalls are not reset here, so fromCall is compared with calls this process
// has already made. If Run has already been called twice, fromCall 2 makes the very next call
// fail.
void FailStep(Step step, HRESULT hr, DWORD fromCall) {
    std::lock_guard<std::mutex> guard(g_lock);
    records::Fields fields;
    records::Read(ScriptPath(), fields);
    char value[40];
    // A fromCall of 0 is stored as 1. The code is written as 8 hex digits, e.g. hr 0x80070005 with
    // fromCall 0 gives "0x80070005,1".
    std::snprintf(value, sizeof value, "0x%08X,%u", unsigned(hr), unsigned(fromCall ? fromCall : 1));
    records::Set(fields, std::string("fail.") + StepName(step), value);
    records::Replace(ScriptPath(), fields);
}

void ResetScript() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Removing the file clears both the run script and every step failure, but keeps the step
    // counts. A missing file is ignored.
    std::remove(ScriptPath().c_str());
}

DWORD LoadTask(const std::u16string& name, Task& task) {
    std::string file = FileName(name);
    if (file.size() > kMaxFileName) return ERROR_FILENAME_EXCED_RANGE;
    records::Fields fields;
    // A failed read and a stored record with an empty name both give ERROR_FILE_NOT_FOUND. In the
    // second case task has already been partly overwritten.
    if (!records::Read(TasksFolder() + "/" + file, fields) || !ToTask(fields, task)) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
}

DWORD SaveTask(const Task& task) {
    std::string file = FileName(task.name);
    // An empty name has no file to keep it in, so it is refused as a range error.
    if (file.empty() || file.size() > kMaxFileName) return ERROR_FILENAME_EXCED_RANGE;
    records::Fields fields{
        {"name", Utf16ToUtf8(task.name)},
        {"path", Utf16ToUtf8(task.path)},
        {"arguments", Utf16ToUtf8(task.arguments)},
        {"actions", std::to_string(task.actions)},
        {"flags", std::to_string(task.flags)},
        {"usertype", std::to_string(task.userType)},
        {"user", Utf16ToUtf8(task.user)},
        {"passwordtype", std::to_string(task.passwordType)},
        {"sddltype", std::to_string(task.sddlType)},
        {"logontype", std::to_string(int(task.logonType))},
        {"runlevel", std::to_string(int(task.runLevel))},
        {"disallowstartifonbatteries", task.disallowStartIfOnBatteries ? "1" : "0"},
        {"runs", std::to_string(task.runs)},
    };
    // Any failure of Replace is reported as ERROR_ACCESS_DENIED.
    return records::Replace(TasksFolder() + "/" + file, fields) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD RemoveTask(const std::u16string& name) {
    std::string file = FileName(name);
    if (file.size() > kMaxFileName) return ERROR_FILENAME_EXCED_RANGE;
    // Any failure to remove the file, whatever its cause, is reported as ERROR_FILE_NOT_FOUND.
    return std::remove((TasksFolder() + "/" + file).c_str()) == 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

void LogFolder(const std::u16string& entry) {
    // Each entry is appended as a "folder" record with one "entry" field, which FolderLog reads
    // back.
    records::Append(Folder() + "/folder.log", "folder", {{"entry", Utf16ToUtf8(entry)}});
}

std::vector<Task> RegisteredTasks() {
    std::vector<Task> tasks;
    std::string folder = TasksFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return tasks;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // This skips ".", ".." and any other name starting with '.'. Task files never start with
        // '.' because FileName escapes a leading dot.
        if (name.empty() || name[0] == '.') continue;
        records::Fields fields;
        Task task;
        // Files that fail to read, or that hold an empty name, are skipped without an error.
        if (records::Read(folder + "/" + name, fields) && ToTask(fields, task)) tasks.push_back(std::move(task));
    }
    ::closedir(dir);
    // readdir gives no set order, so the list is sorted by the stored name, compared by UTF-16
    // code units and case-sensitively, rather than by file name.
    std::sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.name < b.name; });
    return tasks;
}

std::vector<std::u16string> FolderLog() {
    std::vector<std::u16string> log;
    for (const auto& record : records::ReadAll(Folder() + "/folder.log"))
        log.push_back(Utf8ToUtf16(records::Value(record.second, "entry")));
    return log;
}

}  // namespace plat::tasks
