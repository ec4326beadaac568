// The in-process server machinery: module lock count and path, object root with aggregation, and
// the registrar that parses and runs registration scripts.
#include "platform/inprocserver.h"

#include "platform/text.h"

#include <cstring>

namespace plat::com {

// ---- module ----

void ServerModule::Init(const GUID& libid, const void* addressInModule) {
    // The address is what GetModulePath later maps back to the module, so Init must come before
    // any registry update.
    m_libid = libid;
    m_address = addressInModule;
}

void ServerModule::Term() {
    // After this, GetModulePath returns empty, and UpdateRegistryFromScript fails with
    // E_UNEXPECTED.
    m_address = nullptr;
}

std::u16string ServerModule::GetModulePath() const {
    if (!m_address) return {};
    HMODULE module = nullptr;
    // This finds the module that contains the stored address without raising that module's
    // reference count.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(m_address), &module))
        return {};
    std::u16string path(4096, u'\0');
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer size means the name was truncated, so it is treated as a
    // failure, just as zero is.
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return path;
}

HRESULT ServerModule::UpdateRegistryFromScript(const WCHAR* script, bool registering) const {
    std::u16string path = GetModulePath();
    if (path.empty()) return E_UNEXPECTED;
    // MODULE is the only replacement, so any other %name% in the script fails parsing.
    return RunRegScript(script, {{u"MODULE", path}}, registering);
}

// ---- object root ----

ObjectRoot::ObjectRoot(ServerModule& module, IUnknown* outer) : m_outer(outer), m_module(module) {
    // The inner unknown reaches the shared count through owner. The module lock taken here is
    // balanced by the destructor, so the module stays locked for each live object.
    m_inner.owner = this;
    m_module.Lock();
}

ObjectRoot::~ObjectRoot() {
    m_module.Unlock();
}

// Finish must run once, right after construction. If FinalConstruct fails, the object is deleted
// and its result returned. When aggregated, riid is not checked, and the inner unknown is handed
// out with the one reference.
HRESULT ObjectRoot::Finish(REFIID riid, void** ppv) {
    // One reference of its own while it is being built, so a QueryInterface inside FinalConstruct
    // cannot free it.
    m_refCount = 1;
    HRESULT hr = FinalConstruct();
    if (FAILED(hr)) {
        m_refCount = 0;
        delete this;
        return hr;
    }
    if (m_outer) {
        *ppv = &m_inner;  // keeps the reference taken above
        return S_OK;
    }
    // When not aggregated, the construction reference is dropped after QueryInterface. Success
    // leaves the count at 1, held by the caller (1, then 2, then 1); failure takes it to 0 and
    // frees the object.
    hr = m_inner.QueryInterface(riid, ppv);
    m_inner.Release();
    return hr;
}

// The object's own IUnknown methods route here: to the outer object when aggregated, otherwise to
// the inner unknown, so each reference is counted in one place.
HRESULT ObjectRoot::DelegatingQueryInterface(REFIID riid, void** ppv) {
    if (m_outer) return m_outer->QueryInterface(riid, ppv);
    return m_inner.QueryInterface(riid, ppv);
}

ULONG ObjectRoot::DelegatingAddRef() {
    return m_outer ? m_outer->AddRef() : m_inner.AddRef();
}

ULONG ObjectRoot::DelegatingRelease() {
    return m_outer ? m_outer->Release() : m_inner.Release();
}

HRESULT ObjectRoot::Inner::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IID_IUnknown always yields the inner unknown itself, which is what an aggregating outer
    // object keeps. Other interfaces come from FindInterface and take their reference through
    // DelegatingAddRef, so when aggregated that reference lands on the outer object.
    if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    void* found = owner->FindInterface(riid);
    if (!found) return E_NOINTERFACE;
    *ppv = found;
    owner->DelegatingAddRef();
    return S_OK;
}

ULONG ObjectRoot::Inner::AddRef() {
    return static_cast<ULONG>(++owner->m_refCount);
}

ULONG ObjectRoot::Inner::Release() {
    LONG count = --owner->m_refCount;
    // At zero, FinalRelease runs and then the object is deleted, which unlocks the module in the
    // destructor. The returned count was read before the delete.
    if (count == 0) {
        ObjectRoot* object = owner;
        object->m_refCount = 1;  // a stray AddRef/Release pair in FinalRelease must not free it twice
        object->FinalRelease();
        delete object;
    }
    return static_cast<ULONG>(count);
}

// ---- registrar ----

namespace {

// A recursive descent over the text: each root key name is followed by a braced block of entries,
// repeated until the end. m_pos only moves forward, and the first failure message is kept in
// error.
class ScriptParser {
public:
    ScriptParser(std::u16string_view text, const std::map<std::u16string, std::u16string>& replacements)
        : m_text(text), m_replacements(replacements) {}

    bool Parse(RegScript& out) {
        for (;;) {
            SkipSpace();
            // A script that is empty or holds only whitespace parses successfully with no roots.
            if (AtEnd()) return true;
            std::u16string rootName;
            if (!ReadWord(rootName)) return Fail(u"root key expected");
            HKEY root = RootKey(rootName);
            if (!root) return Fail(u"unknown root key " + rootName);
            RegScriptKey top;
            if (!Expect(u'{')) return Fail(u"'{' expected after the root key");
            if (!ParseBlock(top, 1)) return false;
            out.roots.emplace_back(root, std::move(top));
        }
    }

    // Fail never overwrites this, so the first, innermost cause is kept. For example, an
    // unterminated quote inside a value reports that, not the outer "key name expected".
    std::u16string error;

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }

    void SkipSpace() {
        while (!AtEnd() && (m_text[m_pos] == u' ' || m_text[m_pos] == u'\t' || m_text[m_pos] == u'\r' ||
                            m_text[m_pos] == u'\n'))
            ++m_pos;
    }

    bool Fail(std::u16string message) {
        if (error.empty()) error = std::move(message);
        // Returning false lets callers write return Fail(...).
        return false;
    }

    bool Expect(WCHAR c) {
        SkipSpace();
        if (AtEnd() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }

    static bool IsWordChar(WCHAR c) {
        // Bare words stop at whitespace, control characters, braces, '=' and quotes.
        return c > u' ' && c != u'{' && c != u'}' && c != u'=' && c != u'\'';
    }

    // A bare word or a quoted text (replacements applied).
    bool ReadWord(std::u16string& word) {
        SkipSpace();
        if (AtEnd()) return false;
        if (m_text[m_pos] == u'\'') return ReadQuoted(word);
        size_t start = m_pos;
        // A '{' directly followed by a word character starts a braced name. A '{' followed by
        // whitespace is not a word, so ReadWord returns false without a message and leaves the
        // brace unread.
        if (m_text[m_pos] == u'{' && m_pos + 1 < m_text.size() && IsWordChar(m_text[m_pos + 1])) {
            // A braced name such as a CLSID: up to its closing brace.
            size_t end = m_text.find(u'}', m_pos);
            // A braced name with no closing brace fails without a message.
            if (end == std::u16string_view::npos) return false;
            m_pos = end + 1;
            return Substitute(m_text.substr(start, m_pos - start), word);
        }
        while (!AtEnd() && IsWordChar(m_text[m_pos])) ++m_pos;
        if (m_pos == start) return false;
        return Substitute(m_text.substr(start, m_pos - start), word);
    }

    bool ReadQuoted(std::u16string& text) {
        SkipSpace();
        if (AtEnd() || m_text[m_pos] != u'\'') return Fail(u"quoted text expected");
        ++m_pos;
        std::u16string raw;
        for (;;) {
            if (AtEnd()) return Fail(u"unterminated quoted text");
            WCHAR c = m_text[m_pos++];
            // A doubled quote stands for one quote, so 'it''s' reads as it's. Replacements are
            // applied to the unescaped text.
            if (c == u'\'') {
                if (!AtEnd() && m_text[m_pos] == u'\'') {
                    raw += u'\'';
                    ++m_pos;
                    continue;
                }
                break;
            }
            raw += c;
        }
        return Substitute(raw, text);
    }

    bool Substitute(std::u16string_view raw, std::u16string& out) {
        out.clear();
        // %name% is replaced by its value, and %% gives a single %. An unknown name or an unpaired
        // % fails. For example, with MODULE mapped to m.dll, "%MODULE%,1" becomes "m.dll,1".
        // Inserted values are not scanned again.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                out += raw[i];
                continue;
            }
            size_t end = raw.find(u'%', i + 1);
            if (end == std::u16string_view::npos) return Fail(u"unterminated replacement");
            std::u16string name(raw.substr(i + 1, end - i - 1));
            if (name.empty()) {
                out += u'%';
            } else {
                auto found = m_replacements.find(name);
                if (found == m_replacements.end()) return Fail(u"unknown replacement %" + name + u"%");
                out += found->second;
            }
            // The loop's increment then moves past the closing %.
            i = end;
        }
        return true;
    }

    static HKEY RootKey(const std::u16string& name) {
        // The name is compared after plat::ToUpper against the short and long forms. Any other
        // root returns null, which fails the parse.
        std::u16string upper = plat::ToUpper(name);
        if (upper == u"HKCR" || upper == u"HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
        if (upper == u"HKCU" || upper == u"HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
        if (upper == u"HKLM" || upper == u"HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
        if (upper == u"HKU" || upper == u"HKEY_USERS") return HKEY_USERS;
        return nullptr;
    }

    // "<type> '<text>'" after an '='.
    bool ParseValue(RegScriptValue& value) {
        std::u16string type;
        // The type word is s, e or d, and the text is always quoted, numbers included: d '0x10'
        // stores 16.
        if (!ReadWord(type)) return Fail(u"value type expected");
        std::u16string text;
        if (!ReadQuoted(text)) return false;
        if (type == u"s") {
            value.type = REG_SZ;
            value.text = std::move(text);
        } else if (type == u"e") {
            value.type = REG_EXPAND_SZ;
            value.text = std::move(text);
        } else if (type == u"d") {
            value.type = REG_DWORD;
            if (!ParseNumber(text, value.number)) return Fail(u"bad number " + text);
        } else {
            return Fail(u"unknown value type " + type);
        }
        return true;
    }

    static bool ParseNumber(const std::u16string& text, DWORD& number) {
        unsigned base = 10;
        size_t i = 0;
        // A "0x" prefix followed by at least one digit selects hex. "0x" alone is read as decimal
        // and fails on the x. Empty text fails.
        if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
            base = 16;
            i = 2;
        }
        if (i >= text.size()) return false;
        uint64_t value = 0;
        for (; i < text.size(); ++i) {
            WCHAR c = text[i];
            unsigned digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (base == 16 && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (base == 16 && c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return false;
            value = value * base + digit;
            // The check after each digit keeps the 64-bit total from overflowing. "4294967296"
            // fails on its last digit. Signs are not accepted.
            if (value > 0xFFFFFFFFull) return false;
        }
        number = static_cast<DWORD>(value);
        return true;
    }

    // The entries of a block up to its '}'.
    bool ParseBlock(RegScriptKey& parent, int depth) {
        // Depth counts from 1 at a root's block. Nested blocks add one each, up to
        // kMaxRegScriptDepth.
        if (depth > kMaxRegScriptDepth) return Fail(u"nested too deeply");
        for (;;) {
            SkipSpace();
            if (AtEnd()) return Fail(u"'}' expected");
            if (m_text[m_pos] == u'}') {
                ++m_pos;
                return true;
            }
            bool quoted = m_text[m_pos] == u'\'';
            std::u16string word;
            if (!ReadWord(word)) return Fail(u"key name expected");
            // `val name = type 'text'` adds a named value to the enclosing key. Keywords only
            // count when unquoted, so 'val' in quotes names a key called val.
            if (!quoted && word == u"val") {
                RegScriptValue value;
                if (!ReadWord(value.name)) return Fail(u"value name expected");
                if (!Expect(u'=')) return Fail(u"'=' expected after the value name");
                if (!ParseValue(value)) return false;
                parent.values.push_back(std::move(value));
                continue;
            }
            RegScriptKey key;
            if (!quoted && (word == u"NoRemove" || word == u"ForceRemove" || word == u"Delete")) {
                key.flag = word == u"NoRemove"      ? RegScriptKey::Flag::NoRemove
                           : word == u"ForceRemove" ? RegScriptKey::Flag::ForceRemove
                                                    : RegScriptKey::Flag::Delete;
                if (!ReadWord(word)) return Fail(u"key name expected after " + word);
            }
            // Each RegScriptKey is a single registry level. An empty name can come from '' or from
            // a substitution that yields nothing.
            if (word.empty() || word.size() > 255 || word.find(u'\\') != std::u16string::npos)
                return Fail(u"bad key name");
            key.name = std::move(word);
            SkipSpace();
            // A value written right after the key name has no name, so SetValue writes it as the
            // key's default value.
            if (!AtEnd() && m_text[m_pos] == u'=') {
                ++m_pos;
                RegScriptValue value;
                if (!ParseValue(value)) return false;
                key.values.push_back(std::move(value));
                SkipSpace();
            }
            // A '{' after the name, possibly after whitespace, opens the key's children. Without
            // one, the key has none.
            if (!AtEnd() && m_text[m_pos] == u'{') {
                ++m_pos;
                if (!ParseBlock(key, depth + 1)) return false;
            }
            parent.subkeys.push_back(std::move(key));
        }
    }

    std::u16string_view m_text;
    const std::map<std::u16string, std::u16string>& m_replacements;
    size_t m_pos = 0;
};

HRESULT FromStatus(LONG status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT SetValue(HKEY key, const RegScriptValue& value) {
    // An empty name writes the key's default value.
    const WCHAR* name = value.name.empty() ? nullptr : value.name.c_str();
    if (value.type == REG_DWORD)
        return FromStatus(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number),
                                         sizeof(DWORD)));
    // Text is stored with its terminator, and the size is in bytes: "ab" is stored as 6 bytes.
    return FromStatus(RegSetValueExW(key, name, 0, value.type, reinterpret_cast<const BYTE*>(value.text.c_str()),
                                     static_cast<DWORD>((value.text.size() + 1) * sizeof(WCHAR))));
}

HRESULT DeleteTree(HKEY parent, const std::u16string& name) {
    LONG status = RegDeleteTreeW(parent, name.c_str());
    // A missing key counts as success, so Delete or ForceRemove on an absent key does not fail.
    // The result of deleting the key itself is ignored.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        RegDeleteKeyW(parent, name.c_str());  // RegDeleteTreeW leaves the key itself
        return S_OK;
    }
    return FromStatus(status);
}

HRESULT RegisterKeys(HKEY parent, const RegScriptKey& node) {
    // Keys are handled in script order. RegCreateKeyExW also opens a key that already exists, so
    // registering twice rewrites the same values. The first failure stops the walk, and keys
    // written before it stay. The child handle is closed on every path.
    for (const RegScriptKey& key : node.subkeys) {
        if (key.flag == RegScriptKey::Flag::Delete) {
            if (HRESULT hr = DeleteTree(parent, key.name); FAILED(hr)) return hr;
            continue;
        }
        // ForceRemove clears any existing tree, so the key is rebuilt from the script alone.
        if (key.flag == RegScriptKey::Flag::ForceRemove)
            if (HRESULT hr = DeleteTree(parent, key.name); FAILED(hr)) return hr;
        HKEY child = nullptr;
        LONG status = RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
        if (status != ERROR_SUCCESS) return FromStatus(status);
        HRESULT hr = S_OK;
        for (const RegScriptValue& value : key.values)
            if (SUCCEEDED(hr)) hr = SetValue(child, value);
        if (SUCCEEDED(hr)) hr = RegisterKeys(child, key);
        RegCloseKey(child);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT UnregisterKeys(HKEY parent, const RegScriptKey& node) {
    for (const RegScriptKey& key : node.subkeys) {
        // Delete entries act only when registering. ForceRemove keys are removed with their whole
        // tree.
        if (key.flag == RegScriptKey::Flag::Delete) continue;
        if (key.flag == RegScriptKey::Flag::ForceRemove) {
            if (HRESULT hr = DeleteTree(parent, key.name); FAILED(hr)) return hr;
            continue;
        }
        HKEY child = nullptr;
        LONG status = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &child);
        // A key that is already gone is skipped.
        if (status == ERROR_FILE_NOT_FOUND) continue;
        if (status != ERROR_SUCCESS) return FromStatus(status);
        HRESULT hr = UnregisterKeys(child, key);
        DWORD subkeys = 0;
        // If a plain key still has subkeys after its children are handled, such as keys other
        // registrations added, only its named values are removed and the key stays. Its default
        // value is not removed. NoRemove keys are walked into but never deleted.
        if (SUCCEEDED(hr) && key.flag == RegScriptKey::Flag::None &&
            RegQueryInfoKeyW(child, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys != 0) {
            for (const RegScriptValue& value : key.values)
                if (!value.name.empty()) RegDeleteValueW(child, value.name.c_str());
        }
        RegCloseKey(child);
        if (FAILED(hr)) return hr;
        if (key.flag == RegScriptKey::Flag::None && subkeys == 0) {
            status = RegDeleteKeyW(parent, key.name.c_str());
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return FromStatus(status);
        }
    }
    return S_OK;
}

}  // namespace

HRESULT ParseRegScript(const WCHAR* script, const std::map<std::u16string, std::u16string>& replacements,
                       RegScript& out, std::u16string* error) {
    // out is cleared on entry and again on failure, so a caller never sees a partial tree.
    out.roots.clear();
    if (!script) {
        if (error) *error = u"no script";
        return E_POINTER;
    }
    std::u16string_view text(script);
    // A script that is too long and a script with a syntax error both give DISP_E_EXCEPTION, with
    // the message in error when one is given.
    if (text.size() > kMaxRegScriptChars) {
        if (error) *error = u"script too long";
        return DISP_E_EXCEPTION;
    }
    ScriptParser parser(text, replacements);
    if (!parser.Parse(out)) {
        out.roots.clear();
        if (error) *error = parser.error;
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

HRESULT RunRegScript(const WCHAR* script, const std::map<std::u16string, std::u16string>& replacements,
                     bool registering) {
    RegScript parsed;
    // The whole script is parsed before any registry change, so a syntax error changes nothing.
    // The roots are then applied in order, stopping at the first failure.
    if (HRESULT hr = ParseRegScript(script, replacements, parsed); FAILED(hr)) return hr;
    for (const auto& [root, top] : parsed.roots) {
        HRESULT hr = registering ? RegisterKeys(root, top) : UnregisterKeys(root, top);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace plat::com
