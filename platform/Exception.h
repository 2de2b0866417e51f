#pragma once
// The class library's exception hierarchy: what the message loop and the entry
// point report to the user.

#include <exception>
#include <string>
#include <utility>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(std::string message = {}) : message_(std::move(message)) {}

    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Ends a command silently: the message loop drops it without a report.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

}  // namespace platform
