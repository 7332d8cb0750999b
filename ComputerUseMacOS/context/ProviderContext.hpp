#pragma once

#include <mutex>
#include <optional>

#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/input/PrivateSymbols.hpp"

namespace corvane {

class SnapshotCache;

/// What the method handlers share: the platform, the snapshot cache and the background-input entry points.
/// A handler takes from it what it needs and hands each operation below only that. Owned by the Provider;
/// used under the provider lock, except `privateSymbols`, which is safe from any thread.
class ProviderContext {
public:
    ProviderContext(Platform platform, SnapshotCache& snapshotCache)
        : platform(platform), snapshotCache(snapshotCache) {}
    ProviderContext(const ProviderContext&) = delete;
    ProviderContext& operator=(const ProviderContext&) = delete;

    Platform platform;
    SnapshotCache& snapshotCache;

    /// The background-input entry points, resolved on first use.
    const PrivateSymbols& privateSymbols();

private:
    std::once_flag privateSymbolsOnce_;
    std::optional<PrivateSymbols> privateSymbols_;
};

}  // namespace corvane
