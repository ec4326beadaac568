// Lookups in the shared parameter block of the log modules.
#include "foundation/logging/LogParameterBlock.h"

namespace QVLogging {

// Linear search by the configured key; on a miss a record is appended whose file name starts equal
// to the key. Later lookups by the same name then return that same record, and its address stays
// valid in the list.
CLogFileRecord* CLogParameterBlock::FindOrAddFile(const std::u16string& name) {
    for (auto& file : m_files) {
        if (file->m_key == name) return file.get();
    }
    auto file = std::make_unique<CLogFileRecord>();
    file->m_key = name;
    file->m_fileName = name;
    m_files.push_back(std::move(file));
    return m_files.back().get();
}

CLogSettings* CLogParameterBlock::FindSourceFile(const std::u16string& name) {
    auto it = m_sourceFiles.find(name);
    return it == m_sourceFiles.end() ? nullptr : it->second.get();
}

}  // namespace QVLogging
