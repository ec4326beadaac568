// The resource compiler's front end: reads a resource script (the subset of the Windows .rc
// language this system uses) and builds the resources' bytes as Windows lays them out (string
// table blocks, plain and extended dialog templates, files of any type). Thread-bound (one
// compiler per run).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvrc {

// A resource's type or name: an integer, or a text (stored in upper case).
struct ResourceId {
    uint16_t number = 0;
    std::u16string text;
    bool operator<(const ResourceId& other) const {
        return number != other.number ? number < other.number : text < other.text;
    }
};

struct Resource {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    std::vector<uint8_t> data;
};

// A fault in the script, with the file and line it was found at.
class RcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RcCompiler {
public:
    explicit RcCompiler(std::vector<std::string> includeFolders) : m_includeFolders(std::move(includeFolders)) {}

    // Compiles the script; throws RcError.
    void Compile(const std::string& path);

    // Every resource, string tables gathered into their blocks.
    std::vector<Resource> Resources() const;
    // Every file the result depends on (the script, headers, binary files).
    const std::set<std::string>& Dependencies() const { return m_dependencies; }

private:
    struct Token {
        enum Kind { End, Name, Number, String, Punct } kind = End;
        std::string text;       // a name, or the punctuation
        std::u16string string;  // a string's value
        int64_t number = 0;
        int line = 0;
    };
    struct Style {
        uint32_t set = 0;
        uint32_t clear = 0;
        uint32_t Apply(uint32_t defaults) const { return (defaults | set) & ~clear; }
    };
    struct Control {
        uint32_t style = 0, exStyle = 0, helpId = 0, id = 0;
        int16_t x = 0, y = 0, cx = 0, cy = 0;
        ResourceId windowClass;
        ResourceId text;
    };

    void Preprocess(const std::string& path, std::string& out, int depth);
    void ReadDefines(const std::string& path, int depth);
    std::string FindFile(const std::string& name, const std::string& from) const;
    void Tokenize(const std::string& text);

    const Token& Peek() const { return m_tokens[m_pos]; }
    Token Next();
    bool Accept(const char* punct);
    void Expect(const char* punct);
    bool IsKeyword(const char* word) const;
    [[noreturn]] void Fail(const std::string& what) const;

    int64_t Number();
    Style StyleExpression();
    int64_t Term(bool& negated);
    int64_t Constant(const std::string& name, int depth);
    ResourceId Identifier(const Token& token, bool allowText);
    std::u16string Text();
    void SkipMemoryOptions();

    void Statement();
    void StringTable();
    void Dialog(const ResourceId& name, bool extended);
    Control ControlStatement(const std::string& keyword);
    void FileResource(const ResourceId& name, const ResourceId& type);
    void Add(Resource resource);

    std::vector<std::string> m_includeFolders;
    std::string m_script;  // the file being compiled (for messages and relative names)
    std::map<std::string, std::string> m_defines;
    std::set<std::string> m_dependencies;
    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    int m_defineDepth = 0;
    uint16_t m_language = 0x0409;
    std::map<std::pair<uint16_t, uint16_t>, std::map<uint16_t, std::u16string>> m_strings;  // (lang, block)
    std::vector<Resource> m_resources;
};

}  // namespace qvrc
