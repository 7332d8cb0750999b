#pragma once

#include <exception>
#include <string>

namespace corvane {

/// The one error type of the method layer: a wire error code and a human-readable message. The dispatcher
/// turns it into an error response verbatim.
class ProviderError : public std::exception {
public:
    static ProviderError coded(std::string code, std::string message) {
        return ProviderError(std::move(code), std::move(message));
    }

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    /// The textual description, as start-up failures print it: coded("<code>", "<message>").
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const ProviderError& a, const ProviderError& b) {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    ProviderError(std::string code, std::string message)
        : code_(std::move(code)),
          message_(std::move(message)),
          description_("coded(\"" + code_ + "\", \"" + message_ + "\")") {}

    std::string code_;
    std::string message_;
    std::string description_;
};

}  // namespace corvane
