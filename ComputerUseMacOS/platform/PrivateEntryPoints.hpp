#pragma once

#include <cstdint>
#include <string>

#include "ComputerUseMacOS/platform/Events.hpp"

namespace corvane {

/// Private window-server entry points, resolved by name at run time, for background input.
class PrivateEntryPoints {
public:
    virtual ~PrivateEntryPoints() = default;

    /// dlopen(library) then dlsym(name); with an empty library, dlsym on the default handle: whether found.
    virtual bool resolveSymbol(const std::string& library, const std::string& name) = 0;
    /// CGEventSetWindowLocation: the window-relative location of a pointer event.
    virtual void setWindowLocation(SyntheticEvent& event, CGPoint point) = 0;
    /// SLPSPostEventRecordTo: post a 248-byte event record to a process; 0 on success.
    virtual int32_t postEventRecordTo(const ProcessSerialNumber& psn, const EventRecord& record) = 0;
    /// GetProcessForPID: the serial number of a process; 0 on success.
    virtual int32_t getProcessForPID(int32_t pid, ProcessSerialNumber& psn) = 0;
};

}  // namespace corvane
