#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::client::mcp {

/// The JSON type of a tool argument.
enum class ArgumentType { string, integer, number, boolean };

/// One argument of a tool: the provider's parameter of the same name, with what a model needs to fill it.
struct ArgumentSpec {
    std::string name;  ///< the provider's key, e.g. "elementIndex"
    ArgumentType type = ArgumentType::string;
    std::string description;
    bool required = false;
    std::optional<double> minimum;
    std::optional<double> maximum;
    bool exclusiveMinimum = false;         ///< the minimum itself is refused (pages > 0)
    std::vector<std::string> choices;      ///< the only texts accepted, when not empty
    bool nonEmpty = false;                 ///< a text must have at least one character
    std::optional<nlohmann::json> defaultValue;  ///< sent to the provider when the argument is absent
};

/// One tool: a provider method with its arguments and the text that tells a model when and how to use it.
struct ToolSpec {
    std::string name;    ///< "get_app_state"
    std::string method;  ///< "getAppState"
    std::string title;
    std::string description;
    bool readOnly = false;
    std::vector<ArgumentSpec> arguments;
    std::optional<nlohmann::json> outputSchema;  ///< of the structured content of a successful result
};

/// The server's instructions: the loop, element indexes, windows and the verdicts, which every tool shares.
const char* serverInstructions();

/// Every tool, in the order tools/list gives them.
const std::vector<ToolSpec>& toolTable();
const ToolSpec* findTool(const std::string& name);

/// The tools/list entry of a tool: name, title, description, annotations and its input schema (JSON Schema).
nlohmann::json toolDefinition(const ToolSpec& tool);

/// Checks a tools/call's arguments against the tool's table row and returns the provider's parameters, or the
/// sentence that tells the model what to fix. Absent and null arguments are the same thing.
struct CheckedArguments {
    nlohmann::json params = nlohmann::json::object();
    std::optional<std::string> problem;
};
CheckedArguments checkArguments(const ToolSpec& tool, const nlohmann::json& arguments);

/// A tool result (content, structuredContent, isError) made of the provider's response line to the tool's
/// method: the tree text and the screenshot as content, the action object or the listing as structured
/// content; a provider error as an error result reading "code: message".
nlohmann::json toolResult(const ToolSpec& tool, nlohmann::json response);

/// A provider's error message in the tool's own terms: the command-line client's option and command names that
/// the provider's messages use ("--element-index", "get-app-state") become the tool's argument and tool names.
std::string inToolTerms(const ToolSpec& tool, const std::string& message);

/// A tool error result with this text.
nlohmann::json toolError(const std::string& text);

}  // namespace corvane::client::mcp
