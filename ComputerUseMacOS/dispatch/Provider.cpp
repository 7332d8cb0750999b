/*
 * Routes a method name to its handler by searching the method table in order, passing along the
 * context that the handlers share.
 */
#include "ComputerUseMacOS/dispatch/Provider.hpp"

#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/dispatch/MethodTable.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane {

// The context keeps a reference to snapshotCache_, which is declared before it and so is
// constructed first and destroyed last.
Provider::Provider(Platform platform) : context_(platform, snapshotCache_) {
    Accessibility& ax = context_.platform.accessibility;
    ax.setMessagingTimeout(ax.createSystemWide(), static_cast<float>(AccessibilityMessaging::timeoutSeconds));
}

nlohmann::json Provider::handle(const std::string& method, const Params& params) {
    for (const MethodRow& row : methodTable()) {
        if (row.name == method) return row.handler(context_, params);
    }
    throw ProviderError::coded("invalid_argument", "unknown method '" + method + "'");
}

}  // namespace corvane
