/*
 * Parses the request into a window target first, so observing works without raw parameters.
 */
#include "ComputerUseMacOS/observation/Observation.hpp"

namespace corvane::observation {

nlohmann::json getAppStateMethod(ProviderContext& context, const Params& params) {
    return renderSnapshot(context.platform.capture, observe(context, WindowTarget::parse(params)));
}

}  // namespace corvane::observation
