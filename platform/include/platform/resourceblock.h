// The resources a module carries, as the resource compiler (platform/rc, qvrc) writes them into a
// generated source of the module: one data block in the ELF section ".qvrsrc" and a table of
// entries. The module's registration object hands the table to the platform when the module
// loads and takes it back when it unloads; FindResourceW and its kin search the tables of the
// module they are given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::resources {

struct Entry {
    uint16_t typeId;           // an integer type (RT_STRING, RT_DIALOG, ...), 0 when named
    const char16_t* typeName;  // a named type in upper case ("PNG"), else null
    uint16_t nameId;           // an integer name, 0 when named
    const char16_t* name;      // a named resource in upper case, else null
    uint16_t language;         // the LANGID of the resource
    uint32_t offset;           // in the table's data block
    uint32_t size;
};

struct Table {
    const Entry* entries;
    size_t count;
    const unsigned char* data;
};

// Thread-safe. The module is the one whose image holds `table`.
void RegisterTable(const Table* table);
void UnregisterTable(const Table* table);

class Registration {
public:
    explicit Registration(const Table* table) : m_table(table) { RegisterTable(table); }
    ~Registration() { UnregisterTable(m_table); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    const Table* m_table;
};

}  // namespace plat::resources
