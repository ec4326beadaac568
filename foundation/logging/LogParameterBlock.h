// The settings that the log modules of one library or program file share within one process.
#pragma once

#include <windows.h>

#include "foundation/logging/LogSettings.h"
#include "foundation/logging/SharedMemBlock.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace QVLogging {

// Kept in the shared block "RegValues". Its containers are heap objects of the process that
// created the block, which is the only process that can open it. Guarded by the block's mutex.
class CLogParameterBlock : public CSharedMemBlockBase {
public:
    static const DWORD kBlockSize = 264;

    static CSharedMemBlockBase* Create() { return new CLogParameterBlock(); }

    // The file record named "name" (expanded and lower-cased), created when missing.
    CLogFileRecord* FindOrAddFile(const std::u16string& name);
    // The settings of a source file (lower-cased name), or null.
    CLogSettings* FindSourceFile(const std::u16string& name);

    // Moves on with every registry read and every file record marked for preparation, so that
    // a module's lock-free copy of its settings (CLogModule::Filtered) knows when it is stale.
    // Changed under the mutex, read without it.
    void BumpGeneration() { m_generation.fetch_add(1, std::memory_order_release); }
    DWORD Generation() const { return m_generation.load(std::memory_order_acquire); }

    std::u16string m_sharedIndentation;  // indentation of lines whose module has no file record
    DWORD m_lastRead = 0;                // tick count of the last registry read by any module
    DWORD m_sourceCategories = 0;        // the categories of all source-file records together
    std::map<std::u16string, std::unique_ptr<CLogSettings>> m_sourceFiles;
    std::list<std::unique_ptr<CLogFileRecord>> m_files;

private:
    std::atomic<DWORD> m_generation{0};
};

}  // namespace QVLogging
