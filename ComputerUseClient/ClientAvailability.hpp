#pragma once

#include <string>

namespace corvane::client {

/// Whether the provider already serves a method. The handshake announces every action, but until a method is
/// served the client's help marks its command as not yet available.
bool isMethodServed(const std::string& method);

/// " (not yet available)" for a command whose method is not served yet, else nothing.
std::string availabilityNote(const std::string& method);

}  // namespace corvane::client
