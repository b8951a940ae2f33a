#pragma once
// The one error type of the remote-command library. Thrown and caught by value.

#include <string>
#include <utility>

// Codes carried by CQelNetException.
enum QelErrorCode : int {
    QEL_ERR_GENERAL = 0,    // a call failed (no usable reply)
    QEL_ERR_UNDERFLOW = 1,  // read past the end of an archive
    QEL_ERR_TYPE = 2,       // read a value of another type than was written
    QEL_ERR_MALFORMED = 3,  // bytes that are not a well-formed archive or frame
    QEL_ERR_TOO_LARGE = 4,  // a value, archive or reply beyond the size limits
    QEL_ERR_NOT_LOGGED_IN = 5,
    QEL_ERR_TRANSPORT = 6,  // the server could not be reached or broke off
    QEL_ERR_PROTOCOL = 7,   // the server speaks another protocol version
    QEL_ERR_CANCELLED = 8,  // the user stopped the client (see SetCancelCheck)
    QEL_ERR_SERVER = 9,     // the server's function failed; What() is its reason
};

class CQelNetException {
public:
    explicit CQelNetException(int code = QEL_ERR_GENERAL, std::string what = {})
        : m_code(code), m_what(std::move(what)) {}
    int GetCode() const { return m_code; }
    const std::string& What() const { return m_what; }

private:
    int m_code;
    std::string m_what;
};
