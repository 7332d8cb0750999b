#include "ComputerUseClient/McpTools.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientOutput.hpp"

namespace corvane::client::mcp {
namespace {

using json = nlohmann::json;

// 2^32 - 1, the largest unsigned 32-bit number. A double holds it exactly, so the comparison in
// checkValue is exact at the limit.
constexpr double largestWindowId = 4294967295.0;
// The description of pages in buildTable names this limit in words; the two must agree.
constexpr double largestScrollPages = 50.0;

/// What every tool shares, said once for the whole session instead of in each tool.
const char* instructionsText =
    "Operates the desktop applications of this computer. The usual loop: list_apps, then get_app_state for the "
    "application (tree text with element indexes, and a screenshot), then one action tool (click, set_value, "
    "type_text, press_key, hotkey, paste_text, scroll, drag, perform_secondary_action), then read its answer "
    "before the next step.\n"
    "Element indexes: the number at the start of a line of the tree text that the last get_app_state or action "
    "result of that window returned. They stay the same across observations while the element exists; an unknown "
    "or stale index fails with element_not_found: call get_app_state again and use the new text. Indexes live in "
    "the provider of this session: a client that starts a new server for every call cannot carry them from one "
    "call to the next.\n"
    "Arguments: the actions take the window arguments of get_app_state (app, windowId, windowIndex, session, "
    "worktree) with its meanings: give the same session in every call of one task. x, y, fromX, fromY, toX and "
    "toY are window points from the window's top-left corner: screenshot pixels divided by the screenshot's "
    "scale.\n"
    "Windows: input goes to the window where it stands, without raising it. restoreWindow true brings the "
    "application and the window to the front first and delivers input in the foreground: use it for a minimized "
    "or hidden window, after window_not_focused or background_unavailable, or when the application ignored "
    "background input. A request refused for its arguments raises nothing.\n"
    "Action results: the window after the action as tree text (a PNG screenshot only when noScreenshot is false) "
    "and, as structured content, the action object: path (accessibility, synthetic or clipboard), actionName, "
    "fallbackReason, delivery (foreground or background), targetWindowId and verification. Verdicts: "
    "{\"state\":\"verified\",\"property\":...} means the effect was read back (value, selection, focusedText or "
    "elementText). {\"state\":\"unverified\",\"reason\":...} means it was not confirmed: suspected_noop (nothing "
    "visibly changed within about a second: try another element, a secondary action, or a click at x/y), "
    "synthetic_input or clipboard_paste (input was sent but nothing could read it back: check the new tree text), "
    "value_mismatch or text_mismatch (the element ended up holding something else; actualPreview shows what, when "
    "known), readback_unsupported (the element does not report its value, e.g. a password field), "
    "accessibility_action_unasserted (the write reported success but the text did not show), window_changed (the "
    "window you named is gone; the result shows the application's current window). No verification: a change was "
    "seen but not checked against a property.\n"
    "Errors read \"code: message\"; the message says what to do.";

/// The action object of every action result, as structured content.
/// The action object of every action result, as structured content; what its values mean is in the
/// instructions.
nlohmann::json actionObjectSchema() {
    return {
        {"type", "object"},
        {"properties",
         {{"path", {{"enum", {"accessibility", "synthetic", "clipboard"}}}},
          {"delivery", {{"enum", {"foreground", "background"}}}},
          {"targetWindowId", {{"type", "integer"}}},
          {"verification", {{"type", "object"}}}}},
        {"required", {"path", "delivery"}},
    };
}

// The base of the helpers below. What they do not set keeps the default of ArgumentSpec.
ArgumentSpec argument(std::string name, ArgumentType type, std::string description) {
    ArgumentSpec spec;
    spec.name = std::move(name);
    spec.type = type;
    spec.description = std::move(description);
    return spec;
}

// Required also means not empty here. An argument that must be given but may be empty has to set
// required itself, as value does in set_value.
ArgumentSpec text(std::string name, std::string description, bool required = false) {
    ArgumentSpec spec = argument(std::move(name), ArgumentType::string, std::move(description));
    spec.required = required;
    spec.nonEmpty = required;
    return spec;
}

// Without a maximum, neither the schema nor checkValue sets an upper limit. The limits are doubles
// because integer and number arguments share the same fields.
ArgumentSpec integer(std::string name, std::string description, double minimum,
                     std::optional<double> maximum = std::nullopt, bool required = false) {
    ArgumentSpec spec = argument(std::move(name), ArgumentType::integer, std::move(description));
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.required = required;
    return spec;
}

ArgumentSpec number(std::string name, std::string description, bool required = false) {
    ArgumentSpec spec = argument(std::move(name), ArgumentType::number, std::move(description));
    spec.required = required;
    return spec;
}

ArgumentSpec flag(std::string name, std::string description) {
    return argument(std::move(name), ArgumentType::boolean, std::move(description));
}

// The choices become the schema's enum and are matched exactly, so "Left" is refused where "left"
// is accepted.
ArgumentSpec choice(std::string name, std::string description, std::vector<std::string> choices,
                    bool required = false) {
    ArgumentSpec spec = text(std::move(name), std::move(description), required);
    spec.choices = std::move(choices);
    return spec;
}

ArgumentSpec elementIndex(const std::string& name, const std::string& what, bool required = false) {
    return integer(name, what, 0, std::nullopt, required);
}

ArgumentSpec appArgument() { return text("app", "App name, bundle id or pid:<n>, as list_apps shows.", true); }

/// The arguments every observation and action takes to pick the window and shape the answer. The observation
/// describes them; the actions, which repeat them in every tool, leave that to it and to the instructions.
std::vector<ArgumentSpec> windowTargeting(bool described, const std::string& restoreWindowMeaning,
                                          ArgumentSpec noScreenshot) {
    auto said = [&](const char* text) { return described ? std::string(text) : std::string(); };
    ArgumentSpec app = appArgument();
    if (!described) app.description.clear();
    return {
        std::move(app),
        integer("windowId", said("Window id from list_windows; omit for the best window."), 0, largestWindowId),
        integer("windowIndex", said("0-based window index from list_windows."), 0),
        std::move(noScreenshot),
        flag("restoreWindow", restoreWindowMeaning),
        text("session", said("Snapshot namespace: agents sharing a provider give different ones.")),
        text("worktree", said("Second snapshot namespace.")),
    };
}

std::vector<ArgumentSpec> actionArguments(std::vector<ArgumentSpec> own) {
    // A screenshot costs most of an action's time, and the tree text is usually enough to read the outcome.
    ArgumentSpec noScreenshot = flag("noScreenshot", "false: add a screenshot.");
    noScreenshot.defaultValue = true;
    std::vector<ArgumentSpec> arguments =
        windowTargeting(false, "true: raise the window, foreground input.", std::move(noScreenshot));
    arguments.insert(arguments.end(), own.begin(), own.end());
    return arguments;
}

ToolSpec action(std::string name, std::string method, std::string title, std::string description,
                std::vector<ArgumentSpec> own) {
    return ToolSpec{std::move(name),  std::move(method), std::move(title), std::move(description), false,
                    actionArguments(std::move(own)), actionObjectSchema()};
}

std::vector<ToolSpec> buildTable() {
    std::vector<ToolSpec> tools;
    tools.push_back({"list_apps", "listApps", "List applications",
                     "List the running applications, frontmost first: name, bundleId or pid:<n> is the app "
                     "argument of the other tools.",
                     true,
                     {},
                     std::nullopt});
    tools.push_back({"list_windows", "listWindows", "List windows",
                     "List one application's windows, best first: \"id\" is the windowId argument, \"index\" the "
                     "windowIndex; positions and sizes in screen points.",
                     true,
                     {appArgument()},
                     std::nullopt});
    std::vector<ArgumentSpec> observation = windowTargeting(
        true, "true: bring a minimized or hidden window to the front first.",
        flag("noScreenshot", "true: no PNG screenshot (faster and smaller)."));
    observation.push_back(
        elementIndex("rootElementIndex", "Observe only this element of the last snapshot and its descendants."));
    tools.push_back({"get_app_state", "getAppState", "Observe a window",
                     "Observe a window: its accessibility tree as text, a line per element indented by nesting "
                     "(\"<index> <role> (<states>) <name>, Value: <value>, Secondary Actions: <actions>\"), and a "
                     "PNG screenshot. Call it before acting and when an index is refused.",
                     true,
                     observation,
                     std::nullopt});
    tools.push_back(action(
        "click", "click", "Click",
        "Click an element (its accessibility action when it has one) or a point x, y (window points: "
        "screenshot pixels / scale).",
        {
            elementIndex("elementIndex", "The element; omit it to click at x and y."),
            number("x", ""),
            number("y", ""),
            choice("mouseButton", "Default left.", {"left", "right", "middle"}),
            integer("clickCount", "2: double, 3: triple.", 1, 3),
            text("modifiers", "Held keys: cmd, ctrl, alt, shift joined by +."),
        }));
    tools.push_back(action("perform_secondary_action", "performSecondaryAction", "Perform a secondary action",
                           "Perform one of the Secondary Actions the tree text lists for an element, e.g. \"show "
                           "menu\", \"increment\".",
                           {
                               elementIndex("elementIndex", "", true),
                               text("action", "As the tree text shows it, or its AX name.", true),
                           }));
    ArgumentSpec value =
        text("value", "Text, converted to the element's kind (\"42\", \"true\"); empty clears.");
    value.required = true;
    tools.push_back(action("set_value", "setValue", "Set a value",
                           "Set the value of an element marked settable (text field, slider, check box), read back "
                           "to verify.",
                           {elementIndex("elementIndex", "", true), value}));
    tools.push_back(action(
        "type_text", "typeText", "Type text",
        "Type text into an element (by accessibility) or the focused element (else as keys). One key or a "
        "shortcut: press_key, hotkey.",
        {
            text("text", "The text.", true),
            elementIndex("elementIndex", "The element; omit it for the focused one."),
        }));
    tools.push_back(action(
        "press_key", "pressKey", "Press a key",
        "Press one key, with modifiers joined by +: a character, return, tab, space, escape, backspace, "
        "forwarddelete, left, right, up, down, home, end, pageup, pagedown, insert.",
        {text("key", "E.g. \"return\", \"shift+tab\".", true)}));
    tools.push_back(action("hotkey", "hotkey", "Press a shortcut",
                           "Press a shortcut: modifiers (cmd, ctrl, alt, shift) and one key joined by +.",
                           {text("key", "E.g. \"cmd+s\".", true)}));
    tools.push_back(action("paste_text", "pasteText", "Paste text",
                           "Insert text at the focus, through accessibility or the pasteboard and cmd+v (the "
                           "pasteboard is put back). Faster than type_text for long text.",
                           {text("text", "The text.", true)}));
    ArgumentSpec pages = number("pages", "Default 1.");
    pages.minimum = 0;
    pages.exclusiveMinimum = true;
    pages.maximum = largestScrollPages;
    tools.push_back(action("scroll", "scroll", "Scroll",
                           "Scroll the content under an element or a point (x, y in window points) by pages.",
                           {
                               choice("direction", "Which way.", {"up", "down", "left", "right"}, true),
                               pages,
                               elementIndex("elementIndex", "The element; omit it to scroll at x and y."),
                               number("x", ""),
                               number("y", ""),
                           }));
    tools.push_back(action("drag", "drag", "Drag",
                           "Drag with the left button from one element centre or point (window points) to another.",
                           {
                               elementIndex("fromElementIndex", "Start element."),
                               number("fromX", ""),
                               number("fromY", ""),
                               elementIndex("toElementIndex", "End element."),
                               number("toX", ""),
                               number("toY", ""),
                           }));
    return tools;
}

// These are the type names of JSON Schema, not free text: clients interpret them.
const char* typeName(ArgumentType type) {
    switch (type) {
        case ArgumentType::string: return "string";
        case ArgumentType::integer: return "integer";
        case ArgumentType::number: return "number";
        case ArgumentType::boolean: return "boolean";
    }
    return "string";
}

json schemaOf(const ArgumentSpec& argument) {
    json schema = {{"type", typeName(argument.type)}};
    if (!argument.description.empty()) schema["description"] = argument.description;
    auto bound = [&](double value) {
        return argument.type == ArgumentType::integer ? json(static_cast<int64_t>(value)) : json(value);
    };
    if (argument.minimum) schema[argument.exclusiveMinimum ? "exclusiveMinimum" : "minimum"] = bound(*argument.minimum);
    if (argument.maximum) schema["maximum"] = bound(*argument.maximum);
    if (!argument.choices.empty()) schema["enum"] = argument.choices;
    if (argument.nonEmpty) schema["minLength"] = 1;
    return schema;
}

std::string numberText(double value) {
    std::ostringstream out;
    // The default of six digits would print the largest window id as 4.29497e+09; with 15 it reads
    // 4294967295, and 50.0 still prints as 50.
    out.precision(15);
    out << value;
    return out.str();
}

/// The argument as the provider reads it, or what is wrong with it.
std::optional<std::string> checkValue(const ArgumentSpec& spec, json& value) {
    const std::string& name = spec.name;
    switch (spec.type) {
        case ArgumentType::boolean:
            if (!value.is_boolean()) return name + " must be true or false";
            return std::nullopt;
        case ArgumentType::string:
            if (!value.is_string()) return name + " must be a text";
            if (spec.nonEmpty && value.get_ref<const std::string&>().empty()) return name + " must not be empty";
            // Reached only for a text, so the comparison is between texts. A wrong mouseButton
            // gives "mouseButton must be one of left, right, middle".
            if (!spec.choices.empty()) {
                for (const auto& accepted : spec.choices) {
                    if (value == accepted) return std::nullopt;
                }
                std::string list;
                for (const auto& accepted : spec.choices) list += (list.empty() ? "" : ", ") + accepted;
                return name + " must be one of " + list;
            }
            return std::nullopt;
        case ArgumentType::integer:
        case ArgumentType::number: break;
    }
    // Nothing is converted from text: "5" in quotes is refused even though it reads as a number.
    if (!value.is_number()) return name + " must be a number";
    const double number = value.get<double>();
    if (!std::isfinite(number)) return name + " must be a finite number";
    // Some JSON writers give whole numbers a fraction part. 3.0 is accepted and stored as 3, so
    // the provider receives an integer, while 2.5 is refused.
    if (spec.type == ArgumentType::integer && !value.is_number_integer()) {
        // The bound lies just below 2^63, about 9.22e18. Converting a double beyond the range of
        // int64_t is undefined, so the check must come before the cast.
        if (number != std::trunc(number) || std::fabs(number) >= 9.2e18) return name + " must be a whole number";
        value = static_cast<int64_t>(number);
    }
    // For clickCount, 0 gives "clickCount must be at least 1" and 4 gives "clickCount must be at
    // most 3".
    if (spec.minimum && (spec.exclusiveMinimum ? number <= *spec.minimum : number < *spec.minimum)) {
        return name + " must be " + (spec.exclusiveMinimum ? "more than " : "at least ") + numberText(*spec.minimum);
    }
    if (spec.maximum && number > *spec.maximum) return name + " must be at most " + numberText(*spec.maximum);
    return std::nullopt;
}

/// The text content of a successful result, with how screenshot pixels map to the window points that x and y
/// arguments use.
std::string resultText(const ToolSpec& tool, const json& result) {
    std::string text = describeResult(tool.method, result);
    // Only results with an action object get the tool's name in front; observations and lists
    // start with their description.
    if (result.contains("action")) text = tool.name + ": " + text;
    const json* screenshot = result.is_object() && result.contains("screenshot") ? &result["screenshot"] : nullptr;
    if (screenshot && screenshot->is_object() && screenshot->contains("scale")) {
        // With a scale of 2, a spot at pixel 400 in the image is 200 in window points, the unit
        // that x and y use.
        text += "screenshot scale: " + (*screenshot)["scale"].dump() +
                " pixels per window point (divide pixel positions by it for x and y)\n";
    }
    return text;
}

}  // namespace

const char* serverInstructions() { return instructionsText; }

// Built on first use and unchanged afterwards, so references and pointers into it stay valid until
// the program ends.
const std::vector<ToolSpec>& toolTable() {
    static const std::vector<ToolSpec> table = buildTable();
    return table;
}

// Matches the exact name and returns null for an unknown one, which callTool reports as a protocol
// error. The pointer leads into the static table, so the caller does not own it.
const ToolSpec* findTool(const std::string& name) {
    for (const auto& tool : toolTable()) {
        if (tool.name == name) return &tool;
    }
    return nullptr;
}

json toolDefinition(const ToolSpec& tool) {
    json properties = json::object();
    json required = json::array();
    for (const auto& argument : tool.arguments) {
        properties[argument.name] = schemaOf(argument);
        if (argument.required) required.push_back(argument.name);
    }
    json schema = {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    if (!required.empty()) schema["required"] = required;
    json definition = {
        {"name", tool.name},
        {"title", tool.title},
        {"description", tool.description},
        {"inputSchema", schema},
    };
    // An action's hints are the protocol's defaults (it may change anything, and through a browser reach beyond
    // this machine); only the read-only tools say otherwise.
    if (tool.readOnly) definition["annotations"] = {{"readOnlyHint", true}, {"openWorldHint", false}};
    if (tool.outputSchema) definition["outputSchema"] = *tool.outputSchema;
    return definition;
}

CheckedArguments checkArguments(const ToolSpec& tool, const json& arguments) {
    CheckedArguments checked;
    std::vector<std::string> problems;
    if (!arguments.is_null() && !arguments.is_object()) {
        checked.problem = "the arguments of " + tool.name + " must be an object";
        return checked;
    }
    if (arguments.is_object()) {
        for (const auto& [key, given] : arguments.items()) {
            const ArgumentSpec* spec = nullptr;
            for (const auto& candidate : tool.arguments) {
                if (candidate.name == key) spec = &candidate;
            }
            if (!spec) {
                std::string accepted;
                for (const auto& candidate : tool.arguments) accepted += (accepted.empty() ? "" : ", ") + candidate.name;
                problems.push_back("unknown argument '" + key + "' (" + tool.name + " takes " +
                                   (accepted.empty() ? std::string("no arguments") : accepted) + ")");
                continue;
            }
            if (given.is_null()) continue;
            json value = given;
            if (auto problem = checkValue(*spec, value)) {
                problems.push_back(*problem);
            } else {
                checked.params[key] = std::move(value);
            }
        }
    }
    for (const auto& spec : tool.arguments) {
        if (spec.defaultValue && !checked.params.contains(spec.name)) checked.params[spec.name] = *spec.defaultValue;
        if (spec.required && !checked.params.contains(spec.name) &&
            !(arguments.is_object() && arguments.contains(spec.name) && !arguments[spec.name].is_null())) {
            problems.push_back("missing required argument " + spec.name);
        }
    }
    if (!problems.empty()) {
        std::string sentence = "invalid arguments for " + tool.name + ": ";
        for (std::size_t i = 0; i < problems.size(); ++i) sentence += (i ? "; " : "") + problems[i];
        checked.problem = sentence;
    }
    return checked;
}

std::string inToolTerms(const ToolSpec& tool, const std::string& message) {
    // Each command-line word with what a model knows instead: option flags as this tool's arguments, commands
    // as tools. The longest words go first, so "--element-index" is not taken for the end of
    // "--from-element-index".
    std::vector<std::pair<std::string, std::string>> words;
    for (const CommandSpec& command : commandTable()) {
        const ToolSpec* same = nullptr;
        for (const ToolSpec& candidate : toolTable()) {
            if (candidate.method == command.method) same = &candidate;
        }
        if (same) words.emplace_back(command.name, same->name);
        if (command.method != tool.method) continue;
        for (const OptionSpec& option : command.options) {
            if (option.kind == OptionKind::local) continue;
            words.emplace_back(option.flag, option.kind == OptionKind::flag ? option.parameter + " true" : option.parameter);
        }
    }
    // Messages name the restore flag whatever the method; the observation's index is its root element.
    words.emplace_back("--restore-window", "restoreWindow true");
    words.emplace_back("--element-index", tool.method == "getAppState" ? "rootElementIndex" : "elementIndex");
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

    auto isWordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    std::string result;
    for (std::size_t at = 0; at < message.size();) {
        bool replaced = false;
        if (at == 0 || !isWordCharacter(message[at - 1])) {
            for (const auto& [word, replacement] : words) {
                const std::size_t end = at + word.size();
                if (message.compare(at, word.size(), word) != 0) continue;
                if (end < message.size() && isWordCharacter(message[end])) continue;
                result += replacement;
                at = end;
                replaced = true;
                break;
            }
        }
        if (!replaced) result += message[at++];
    }
    return result;
}

// Builds a tool result and not a JSON-RPC error: resultResponse still wraps it, and isError alone
// tells the client that the tool failed.
json toolError(const std::string& text) {
    return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

json toolResult(const ToolSpec& tool, json response) {
    const auto result = response.is_object() ? response.find("result") : response.end();
    if (!response.is_object() || response.value("ok", false) != true || result == response.end() || !result->is_object()) {
        const json error = response.is_object() ? response.value("error", json::object()) : json::object();
        if (!error.is_object()) return toolError("accessibility_error: the provider answered without a result");
        return toolError(error.value("code", "accessibility_error") + ": " +
                         inToolTerms(tool, error.value("message", "the provider answered without a result")));
    }
    json content = json::array({{{"type", "text"}, {"text", resultText(tool, *result)}}});
    if (auto screenshot = result->find("screenshot"); screenshot != result->end() && screenshot->is_object()) {
        if (auto data = screenshot->find("data"); data != screenshot->end() && data->is_string()) {
            content.push_back({{"type", "image"}, {"data", std::move(*data)}, {"mimeType", "image/png"}});
            screenshot->erase(data);
        }
    }
    json structured;
    if (auto action = result->find("action"); action != result->end()) {
        structured = std::move(*action);
    } else {
        if (auto snapshot = result->find("snapshot"); snapshot != result->end() && snapshot->is_object()) {
            snapshot->erase("treeText");
        }
        structured = std::move(*result);
    }
    return {{"content", std::move(content)}, {"structuredContent", std::move(structured)}};
}

}  // namespace corvane::client::mcp
