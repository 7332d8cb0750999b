#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOSVocabulary/EventTypes.hpp"

namespace corvane {

/// The private entry points background input needs, and which of them could not be resolved.
struct PrivateSymbols {
    static constexpr std::string_view skyLightPath = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";
    static constexpr std::string_view applicationServicesPath =
        "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";

    /// The three entry points, callable; present only when every one was resolved.
    struct Loaded {
        /// CGEventSetWindowLocation: the window-relative location of a pointer event.
        std::function<void(SyntheticEvent& event, CGPoint point)> setWindowLocation;
        /// SLPSPostEventRecordTo: posts a record to a process; 0 on success.
        std::function<int32_t(const ProcessSerialNumber& psn, const EventRecord& record)> postEventRecordTo;
        /// GetProcessForPID: fills the serial number of a process; 0 on success.
        std::function<int32_t(int32_t pid, ProcessSerialNumber& psn)> getProcessForPID;
    };

    std::optional<Loaded> loaded;
    /// Names not resolved, in resolution order.
    std::vector<std::string> missing;

    bool isAvailable() const { return missing.empty(); }

    /// Resolves "CGEventSetWindowLocation" and "SLPSPostEventRecordTo" in the window-server library, then
    /// "GetProcessForPID" in the application-services library. `lookup(library, name)` answers whether the
    /// name resolves in that library; an empty library means the process's default handle, tried when the
    /// library itself does not have the name. `entryPoints` become `loaded` when all three resolved.
    static PrivateSymbols resolve(const std::function<bool(std::string_view library, std::string_view name)>& lookup,
                                  Loaded entryPoints);
};

}  // namespace corvane
