// Interlocked reference counting with a trace line per AddRef and Dispose.
#include "foundation/utils/Disposable.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/UtilsLog.h"

namespace QVUtils {

namespace {

QVLogging::CLogSourceFile* SourceFile() {
    static QVLogging::CLogSourceFile s_sourceFile(u"Disposable");
    return &s_sourceFile;
}

}  // namespace

CDisposable::CDisposable() : m_refCount(0), m_noAutoDelete(false), m_typeNameFilled(false) {}

CDisposable::~CDisposable() = default;

ULONG CDisposable::AddRefImpl() {
    QVLogging::CLogFunction log(UtilsLogModule(), SourceFile(), u"QVUtils::CDisposable::AddRefImpl", __LINE__);
    LONG count = InterlockedIncrement(&m_refCount);
    log.Log(QVLogging::LOG_INFO | 0, __LINE__, u"%s (%p) ref is %d", CachedTypeName(), this, count);
    return static_cast<ULONG>(count);
}

ULONG CDisposable::DisposeImpl() {
    QVLogging::CLogFunction log(UtilsLogModule(), SourceFile(), u"QVUtils::CDisposable::DisposeImpl", __LINE__);
    // Everything the trace needs is taken before the decrement: once the count has dropped,
    // another thread's Dispose may delete this object at any moment. (A type name longer than the
    // buffer is cut in the trace; the names of this system are far shorter.)
    WCHAR typeName[256];
    lstrcpynW(typeName, CachedTypeName(), static_cast<int>(ARRAYSIZE(typeName)));
    const void* self = this;
    LONG after = InterlockedDecrement(&m_refCount);
    log.Log(QVLogging::LOG_INFO | 0, __LINE__, u"%s (%p) ref is %d", typeName, self, after);
    // Only the thread that took the count from 1 to 0 may still touch the object.
    if (after == 0 && !m_noAutoDelete) delete this;
    return static_cast<ULONG>(after);
}

void CDisposable::SetNoAutoDelete(bool noAutoDelete) { m_noAutoDelete = noAutoDelete; }

bool CDisposable::GetNoAutoDelete() { return m_noAutoDelete; }

const char* CDisposable::GetTypeName() const { return nullptr; }

const WCHAR* CDisposable::CachedTypeName() {
    if (m_typeNameFilled.load(std::memory_order_acquire)) return m_typeName.c_str();
    std::lock_guard<std::mutex> lock(m_typeNameLock);
    if (!m_typeNameFilled.load(std::memory_order_relaxed)) {
        const char* name = GetTypeName();
        if (!name) return u"";  // asked again next time
        for (const char* p = name; *p; ++p) m_typeName.push_back(static_cast<WCHAR>(static_cast<unsigned char>(*p)));
        m_typeNameFilled.store(true, std::memory_order_release);
    }
    return m_typeName.c_str();
}

}  // namespace QVUtils
