#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// The private entry points background input needs, and which of them could not be resolved.
struct PrivateSymbols {
    static constexpr std::string_view skyLightPath = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";
    static constexpr std::string_view applicationServicesPath =
        "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";

    /// Names not resolved, in resolution order.
    std::vector<std::string> missing;

    bool isAvailable() const { return missing.empty(); }

    /// Resolves "CGEventSetWindowLocation" and "SLPSPostEventRecordTo" in the window-server library, then
    /// "GetProcessForPID" in the application-services library. `lookup(library, name)` answers whether the
    /// name resolves in that library; an empty library means the process's default handle, tried when the
    /// library itself does not have the name.
    static PrivateSymbols resolve(const std::function<bool(std::string_view library, std::string_view name)>& lookup);
};

}  // namespace corvane
