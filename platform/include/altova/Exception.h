// Exceptions of the XML data-binding runtime (namespace altova).
//
// Every failure of the runtime and of the bindings built on it is one of these, or a _com_error
// (win/comdef.h) carrying the HRESULT of a failed DOM call.
#pragma once

#include <exception>
#include <string>

namespace altova {

// Base of the runtime's exceptions: a wide message; what() gives it in UTF-8.
class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    const std::u16string& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_narrow.c_str(); }

private:
    std::u16string m_message;
    std::string m_narrow;
};

// An operation that the object's state does not allow (no root element for a schema location).
class InvalidOperationException : public Exception {
public:
    using Exception::Exception;
};

// A document could not be loaded: the message names the location and the parser's reason.
class DataSourceUnavailableException : public Exception {
public:
    using Exception::Exception;
};

// A document could not be created or written.
class DataTargetUnavailableException : public Exception {
public:
    using Exception::Exception;
};

// A text is not a value of the type it is converted to (not a number, out of the type's range,
// not a boolean).
class ConversionException : public Exception {
public:
    using Exception::Exception;
};

}  // namespace altova
