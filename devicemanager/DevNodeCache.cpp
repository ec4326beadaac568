// The process-wide snapshot of device-node parents and children.
#include "devicemanager/DevNode.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/DeviceManagerLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/winapi/SetupApi.h"

#include <algorithm>
#include <new>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"DevNodeCache");

// Reads the node's ParentIdPrefix from its Enum key. The string starts empty and GetEnumValue
// leaves it untouched on failure, so a node without a prefix, or one whose key cannot be read,
// yields the empty string.
std::u16string PrefixOf(DEVINST handle) {
    std::u16string prefix;
    CDevNode(handle).GetEnumValue(u"ParentIdPrefix", prefix);
    return prefix;
}

// Orders prefixes as the device manager compares them: letter case ignored.
struct NoCaseLess {
    // Strict weak ordering for the prefix map. CompareStringOrdinal with case ignored returns
    // CSTR_LESS_THAN only when a sorts first, so "ABC&1" and "abc&1" are one key and the map holds
    // a single owner for them.
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
               CSTR_LESS_THAN;
    }
};

// The part of the node's instance ID after its last backslash, or empty when the ID cannot be
// read.
std::u16string InstancePartOf(DEVINST handle) {
    std::u16string part;
    CDevNode(handle).GetInstancePart(part);
    return part;
}

}  // namespace

// Checks only the given node, not the whole snapshot. It is stale when it is missing from the
// snapshot, when its recorded parent's current prefix no longer begins its instance part, or when
// its own prefix and recorded children disagree. The caller holds both locks.
bool CDevNodeCache::IsStale(DEVINST node) {
    auto parent = m_parents.find(node);
    if (parent == m_parents.end()) return true;
    const std::u16string part = InstancePartOf(node);
    // A parent of 0 means no owner matched at build time. The prefix check runs only when the
    // recorded parent is itself a prefix owner in the map.
    if (parent->second != 0 && m_children.count(parent->second)) {
        if (!MatchesParentIdPrefix(part, PrefixOf(parent->second))) return true;
    }
    auto children = m_children.find(node);
    const std::u16string prefix = PrefixOf(node);
    // A node without a children entry had no prefix at build time, so it is stale once it has
    // gained one.
    if (children == m_children.end()) return !prefix.empty();
    // A vanished prefix, or an owner with no recorded children, also counts as stale. A prefix
    // owner whose children were never listed therefore triggers a rebuild on every check.
    if (prefix.empty() || children->second.empty()) return true;
    for (DEVINST child : children->second)
        if (!MatchesParentIdPrefix(InstancePartOf(child), prefix)) return true;
    return false;
}

// Runs under both locks taken by RefreshMap. The counter is bumped before anything else, so a
// reader comparing Rebuilds() sees the change even when enumeration fails and leaves both maps
// empty.
void CDevNodeCache::Rebuild() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDevNodeCache::RefreshMap",
                                __LINE__);
    m_rebuilds.fetch_add(1, std::memory_order_acq_rel);
    m_children.clear();
    m_parents.clear();
    QVWinApi::ISetupApi* setup = QVWinApi::g_pSetupApi;
    // Every class in the current hardware profile. DIGCF_PRESENT is not set, so absent nodes are
    // enumerated too.
    HDEVINFO set = setup->SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PROFILE);
    if (set == INVALID_HANDLE_VALUE) return;
    // Destroys the info list on every return path from here on, and logs a failed destroy through
    // the function's log.
    struct SetCloser {
        QVWinApi::ISetupApi* setup;
        HDEVINFO set;
        QVLogging::CLogFunction& log;
        ~SetCloser() {
            if (!setup->SetupDiDestroyDeviceInfoList(set))
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"DestroyDeviceInfoList failed with err = %d", GetLastError());
        }
    } closer{setup, set, log};
    std::map<std::u16string, DEVINST, NoCaseLess> prefixes;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    // First pass: every node gets a parent entry of 0, and every node with a prefix gets an empty
    // children list and claims that prefix in the map.
    for (DWORD index = 0; setup->SetupDiEnumDeviceInfo(set, index, &data); ++index) {
        m_parents[data.DevInst] = 0;
        std::u16string prefix = PrefixOf(data.DevInst);
        if (!prefix.empty()) {
            m_children.emplace(data.DevInst, std::list<DEVINST>());
            // Two nodes cannot both own the nodes of one prefix: the one listed first keeps it.
            if (auto [held, added] = prefixes.emplace(prefix, data.DevInst); !added)
                log.Log(QVLogging::LOG_WARNING, __LINE__, u"ParentIdPrefix %s of node %d is that of node %d already", prefix,
                        static_cast<DWORD>(data.DevInst), static_cast<DWORD>(held->second));
        }
    }
    // Second pass: a node's parent is the first owner, in case-insensitive prefix order, whose
    // prefix begins its instance part followed by "&". Example: prefix "6&abc" owns part
    // "6&ABC&0&1", but not "6&abcd&0", where "d" follows the prefix. The cost is nodes times
    // prefixes.
    for (auto& [node, parent] : m_parents) {
        const std::u16string part = InstancePartOf(node);
        for (const auto& [prefix, owner] : prefixes) {
            // A node is never its own child: a composite's instance part may begin with its prefix.
            if (owner == node || !MatchesParentIdPrefix(part, prefix)) continue;
            m_children[owner].push_back(node);
            parent = owner;
            break;
        }
    }
}

// Takes the locks in the header's order, children then parent, so validation and rebuild see both
// maps consistently. The progress gets two steps with no report between them.
void CDevNodeCache::RefreshMap(DEVINST node, QVUtils::IProgress* progress, bool force) {
    std::lock_guard<std::mutex> children(m_childrenLock);
    std::lock_guard<std::mutex> parents(m_parentLock);
    QVUtils::CProgressAggregator aggregator(progress, 2);
    aggregator.NextStep(0);
    if (force || IsStale(node)) Rebuild();
    aggregator.NextStep(0);
}

bool CDevNodeCache::GetParent(DEVINST node, DEVINST& parent) {
    std::lock_guard<std::mutex> guard(m_parentLock);
    auto it = m_parents.find(node);
    // A parent of 0 marks a root or an unmatched node and is reported as no parent.
    if (it == m_parents.end() || it->second == 0) return false;
    parent = it->second;
    return true;
}

bool CDevNodeCache::GetFirstChild(DEVINST node, DEVINST& child) {
    std::lock_guard<std::mutex> guard(m_childrenLock);
    auto it = m_children.find(node);
    if (it == m_children.end() || it->second.empty()) return false;
    child = it->second.front();
    return true;
}

// Holds one lock at a time and never both, so it does not take part in RefreshMap's lock order.
bool CDevNodeCache::GetNextSibling(DEVINST node, DEVINST& sibling) {
    DEVINST parent = 0;
    {
        std::lock_guard<std::mutex> guard(m_parentLock);
        auto it = m_parents.find(node);
        if (it == m_parents.end() || it->second == 0) return false;
        parent = it->second;
    }
    std::lock_guard<std::mutex> guard(m_childrenLock);
    auto it = m_children.find(parent);
    if (it == m_children.end()) return false;
    // Siblings come in the order Rebuild appended them, which is enumeration order. The method
    // finds the node, then steps one on, and returns false when the node is the last child.
    auto self = std::find(it->second.begin(), it->second.end(), node);
    if (self == it->second.end() || ++self == it->second.end()) return false;
    sibling = *self;
    return true;
}

}  // namespace QVDeviceManager
