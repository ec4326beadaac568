// The one printf-style formatter, with the Windows C runtime's rules, for WCHAR and char formats.
//
// Arguments are packed into a type-tagged array (the stand-in for a va_list), so a call site with
// a type the formatter cannot print does not compile, and a conversion that does not match its
// argument (a "%s" given a number, say) prints a visible marker instead of undefined behaviour.
//
// Rules (the Microsoft C runtime's): in a WCHAR format "%s" is a WCHAR string and "%S" a char
// string, in a char format the other way round; "%hs"/"%ls" (and "%hc"/"%lc") are explicit;
// "%d"/"%i"/"%u"/"%x"/"%X"/"%o" take 32-bit values, "%ld" is 32-bit too, "%I64d"/"%I64u"/"%I64x"
// and "%lld" take 64-bit values, "%Id"/"%Iu"/"%zu" pointer-sized ones; "%p" prints the pointer as
// 16 upper-case hex digits; "%c", "%e", "%f", "%g", "%%", flags "-+ #0", width and precision
// (also "*"). "%n" is refused (printed as a marker). A null string prints "(null)".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

enum class FormatArgKind : uint8_t { Int32, UInt32, Int64, UInt64, Double, WideString, NarrowString, Pointer, WideChar };

// One packed argument. Only the constructors below exist, so an unsupported type is a compile error.
class FormatArg {
public:
    FormatArgKind kind;
    union {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double dbl;
        const char16_t* wstr;
        const char* str;
        const void* ptr;
        char16_t wch;
    };

    constexpr FormatArg(bool v) : kind(FormatArgKind::Int32), i32(v ? 1 : 0) {}
    constexpr FormatArg(char v) : kind(FormatArgKind::Int32), i32(static_cast<unsigned char>(v)) {}
    constexpr FormatArg(signed char v) : kind(FormatArgKind::Int32), i32(v) {}
    constexpr FormatArg(unsigned char v) : kind(FormatArgKind::UInt32), u32(v) {}
    constexpr FormatArg(short v) : kind(FormatArgKind::Int32), i32(v) {}
    constexpr FormatArg(unsigned short v) : kind(FormatArgKind::UInt32), u32(v) {}
    constexpr FormatArg(char16_t v) : kind(FormatArgKind::WideChar), wch(v) {}
    constexpr FormatArg(int v) : kind(FormatArgKind::Int32), i32(v) {}
    constexpr FormatArg(unsigned v) : kind(FormatArgKind::UInt32), u32(v) {}
    constexpr FormatArg(long v) : kind(FormatArgKind::Int64), i64(v) {}
    constexpr FormatArg(unsigned long v) : kind(FormatArgKind::UInt64), u64(v) {}
    constexpr FormatArg(long long v) : kind(FormatArgKind::Int64), i64(v) {}
    constexpr FormatArg(unsigned long long v) : kind(FormatArgKind::UInt64), u64(v) {}
    constexpr FormatArg(float v) : kind(FormatArgKind::Double), dbl(v) {}
    constexpr FormatArg(double v) : kind(FormatArgKind::Double), dbl(v) {}
    constexpr FormatArg(const char16_t* v) : kind(FormatArgKind::WideString), wstr(v) {}
    constexpr FormatArg(char16_t* v) : kind(FormatArgKind::WideString), wstr(v) {}
    constexpr FormatArg(const char* v) : kind(FormatArgKind::NarrowString), str(v) {}
    constexpr FormatArg(char* v) : kind(FormatArgKind::NarrowString), str(v) {}
    FormatArg(const std::u16string& v) : kind(FormatArgKind::WideString), wstr(v.c_str()) {}
    FormatArg(const std::string& v) : kind(FormatArgKind::NarrowString), str(v.c_str()) {}
    constexpr FormatArg(std::nullptr_t) : kind(FormatArgKind::Pointer), ptr(nullptr) {}
    template <class T, class = std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char> &&
                                                 !std::is_same_v<std::remove_cv_t<T>, char16_t>>>
    constexpr FormatArg(T* v) : kind(FormatArgKind::Pointer), ptr(v) {}
    template <class E, class = std::enable_if_t<std::is_enum_v<E>>, class = void>
    constexpr FormatArg(E v) : FormatArg(static_cast<std::underlying_type_t<E>>(v)) {}
    // std::u16string_view and std::wstring are deliberately not accepted: the formatter needs
    // zero-terminated text, and wchar_t is not system text here.
};

// A view of packed arguments: what a va_list is to the C runtime.
class FormatArgs {
public:
    constexpr FormatArgs() = default;
    constexpr FormatArgs(const FormatArg* data, size_t count) : data_(data), count_(count) {}
    template <size_t N>
    constexpr FormatArgs(const std::array<FormatArg, N>& a) : data_(a.data()), count_(N) {}
    constexpr const FormatArg* data() const { return data_; }
    constexpr size_t size() const { return count_; }

private:
    const FormatArg* data_ = nullptr;
    size_t count_ = 0;
};

template <class... A>
inline std::array<FormatArg, sizeof...(A)> MakeFormatArgs(const A&... a) {
    return std::array<FormatArg, sizeof...(A)>{FormatArg(a)...};
}

// Formats into a new string.
std::u16string VFormat(const char16_t* format, FormatArgs args);
std::string VFormat(const char* format, FormatArgs args);

// Appends to an existing string (no allocation when it has the room).
void VFormatAppend(std::u16string& out, const char16_t* format, FormatArgs args);
void VFormatAppend(std::string& out, const char* format, FormatArgs args);

// Number of characters the result would have, without the terminator (the _vscwprintf rule).
int VFormatCount(const char16_t* format, FormatArgs args);
int VFormatCount(const char* format, FormatArgs args);

// Formats into a caller's buffer of `count` characters. Returns the number of characters written
// without the terminator, or -1 when the text did not fit; the buffer is always terminated when
// count > 0 (the truncated text is kept, as _snwprintf_s with _TRUNCATE does).
int VFormatBuffer(char16_t* buffer, size_t count, const char16_t* format, FormatArgs args);
int VFormatBuffer(char* buffer, size_t count, const char* format, FormatArgs args);

template <class... A>
inline std::u16string Format(const char16_t* format, const A&... a) {
    auto packed = MakeFormatArgs(a...);
    return VFormat(format, FormatArgs(packed.data(), packed.size()));
}
template <class... A>
inline std::string Format(const char* format, const A&... a) {
    auto packed = MakeFormatArgs(a...);
    return VFormat(format, FormatArgs(packed.data(), packed.size()));
}

}  // namespace plat
