/*
 * Describes the tools as data and uses that one table in both directions: toolDefinition turns an
 * entry into the schema a client sees, and checkArguments holds a call to the same entry.
 * buildTable writes the entries through small helpers that give every action the shared window
 * arguments and help text. Once the provider has answered, toolResult turns its response into
 * text, an image if there is one, and structured data. The descriptions also state limits and
 * defaults in words, so a changed limit has to be changed in both places.
 */
#include "ComputerUseClient/McpTools.hpp"

#include <cmath>
#include <sstream>

#include "ComputerUseClient/ClientOutput.hpp"

namespace corvane::client::mcp {
namespace {

using json = nlohmann::json;

// 2^32 - 1, the largest unsigned 32-bit number. A double holds it exactly, so the comparison in
// checkValue is exact at the limit.
constexpr double largestWindowId = 4294967295.0;
// The description of pages in buildTable names this limit in words; the two must agree.
constexpr double largestScrollPages = 50.0;

// Shared by every element argument and by the description of get_app_state, so that the rule about
// stale indexes reads the same everywhere.
const char* elementIndexMeaning =
    "An element index is the number at the start of a line of the tree text that the last get_app_state (or "
    "action result) of this window returned. Indexes stay the same across observations of the window while the "
    "element exists; an unknown or stale index fails with element_not_found: call get_app_state again and use "
    "the new text.";

// Starts with a space because action() appends it directly to the last sentence of a tool's own
// description.
const char* actionResultMeaning =
    " The result shows the window after the action: the tree text (with current element indexes), a PNG "
    "screenshot unless noScreenshot is true, and as structured content the action object: \"path\" (accessibility, "
    "synthetic or clipboard), \"actionName\", \"delivery\" (foreground or background), \"targetWindowId\" and "
    "\"verification\". Verdicts: {\"state\":\"verified\",\"property\":...} means the effect was read back (value, "
    "selection, focusedText or elementText). {\"state\":\"unverified\",\"reason\":...} means it was not confirmed: "
    "suspected_noop (nothing visibly changed within about a second: the element may not react to this; try "
    "another element, a secondary action, or a click at x/y), synthetic_input or clipboard_paste (input was "
    "sent but nothing could read it back: check the new tree text or screenshot), value_mismatch or text_mismatch "
    "(the element ended up holding something else; actualPreview shows what, when known), readback_unsupported "
    "(the element does not report its value, e.g. a password field), accessibility_action_unasserted (the write "
    "reported success but the text did not show), window_changed (the window you named is gone; the result shows "
    "the application's current window). No verification key: a change was seen but not checked against a "
    "property. An error result reads \"code: message\"; the message says what to do.";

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

// Only negative indexes are refused on this side. Whether an element with that index exists is for
// the provider to find out, which answers element_not_found if not.
ArgumentSpec elementIndex(const std::string& name, const std::string& what, bool required = false) {
    return integer(name, what + " " + elementIndexMeaning, 0, std::nullopt, required);
}

ArgumentSpec appArgument() {
    return text("app",
                "The application: its name as list_apps shows it (e.g. \"Scribe\"), its bundle identifier (any "
                "letter case), or \"pid:<n>\".",
                true);
}

/// The arguments every observation and action takes to pick the window and shape the answer.
std::vector<ArgumentSpec> windowTargeting(const std::string& restoreWindowMeaning) {
    return {
        appArgument(),
        integer("windowId",
                "The window to use, by the \"id\" list_windows reports. Omit windowId and windowIndex for the "
                "application's focused or best window.",
                0, largestWindowId),
        integer("windowIndex", "The window to use, by the 0-based \"index\" list_windows reports (0 is the best).",
                0),
        flag("noScreenshot", "true: answer without the PNG screenshot (faster and smaller; the tree text stays)."),
        flag("restoreWindow", restoreWindowMeaning),
        text("session",
             "Optional snapshot namespace: agents that share one provider keep separate element indexes by "
             "giving different values. Use the same value in every call of one task."),
        text("worktree", "Optional second snapshot namespace, like session (for example the agent's work tree)."),
    };
}

// The window arguments come first and the tool's own after them, which is the order in which
// checkArguments lists accepted names. An own argument must not reuse a window argument's name: in
// the schema the later one would replace the earlier.
std::vector<ArgumentSpec> actionArguments(std::vector<ArgumentSpec> own) {
    std::vector<ArgumentSpec> arguments = windowTargeting(
        "true: bring the application and the window to the front first and deliver input in the foreground. "
        "Use it when the window is minimized or hidden, when an action failed with window_not_focused or "
        "background_unavailable, or when the application ignored background input (the verdict stayed "
        "unverified and nothing changed). Omitted or false: act on the window where it stands, without raising "
        "it.");
    arguments.insert(arguments.end(), own.begin(), own.end());
    return arguments;
}

// The false is the read-only mark. toolDefinition derives the hints from it, so each tool made
// here is announced as possibly destructive.
ToolSpec action(std::string name, std::string method, std::string title, const std::string& description,
                std::vector<ArgumentSpec> own) {
    return ToolSpec{std::move(name),
                    std::move(method),
                    std::move(title),
                    description + actionResultMeaning,
                    false,
                    actionArguments(std::move(own))};
}

std::vector<ToolSpec> buildTable() {
    std::vector<ToolSpec> tools;
    // The first text is the name that the client calls, the second the provider method that
    // callTool sends, the third the title. The order of the entries is the order in tools/list.
    tools.push_back({"list_apps", "listApps", "List applications",
                     "List the running applications, the frontmost first. Use a name, bundleId or \"pid:<n>\" "
                     "from this list as the app argument of the other tools.",
                     true,
                     {}});
    tools.push_back({"list_windows", "listWindows", "List windows",
                     "List the windows of one application that can be observed, best first. Each has an \"id\" "
                     "(the windowId argument) and an \"index\" (the windowIndex argument) that pick it in "
                     "get_app_state and the action tools; positions and sizes are screen points.",
                     true,
                     {appArgument()}});
    // Takes the same window arguments as the actions, with its own text for restoreWindow. It is
    // not built by action(), since it counts as read-only and reports no verdict.
    std::vector<ArgumentSpec> observation = windowTargeting(
        "true: bring the application and this window to the front before observing (for a minimized or "
        "hidden window).");
    observation.push_back(elementIndex("rootElementIndex",
                                       "Observe only this element and its descendants (the rest of the last "
                                       "snapshot stays usable)."));
    tools.push_back({"get_app_state", "getAppState", "Observe a window",
                     std::string("Observe one window of an application. The answer is its accessibility tree as "
                                 "text, one line per element, indented by nesting: \"<index> <role> (<states>) "
                                 "<name>, Value: <value>, Secondary Actions: <actions>\", and a PNG screenshot of "
                                 "the window. ") +
                         elementIndexMeaning +
                         " Call it before acting on a window and whenever an index is refused; every action "
                         "answers with a fresh observation, so there is no need to call it after each action. "
                         "Structured content gives the window's id and bounds (screen points), the element count "
                         "and whether the tree was truncated. Errors: app_not_found (check list_apps), "
                         "window_not_found (check list_windows), app_blocked (password managers are never "
                         "shown).",
                     true,
                     observation});
    // An element or a point will do, so neither elementIndex nor x and y is marked required; the
    // schema does not express the choice and the descriptions have to.
    tools.push_back(action(
        "click", "click", "Click",
        "Click an element (elementIndex) or a point (x and y in points from the window's top-left corner: "
        "screenshot pixels divided by the screenshot's scale). An element click uses the element's accessibility "
        "action (press; show menu for the right button) when it has one and falls back to a pointer click.",
        {
            elementIndex("elementIndex", "The element to click; omit it to click at x and y."),
            number("x", "Horizontal position in window points (with y, instead of elementIndex)."),
            number("y", "Vertical position in window points (with x, instead of elementIndex)."),
            choice("mouseButton", "The mouse button; left when omitted.", {"left", "right", "middle"}),
            integer("clickCount", "1 for a single click (the default), 2 for a double click, 3 for a triple click.",
                    1, 3),
            text("modifiers", "Modifier keys held during the click, joined by +: cmd, ctrl, alt, shift (e.g. "
                              "\"cmd+shift\")."),
        }));
    tools.push_back(action(
        "perform_secondary_action", "performSecondaryAction", "Perform a secondary action",
        "Perform one of the secondary actions that the tree text lists for an element (after \"Secondary "
        "Actions:\"), such as \"show menu\", \"increment\" or \"decrement\".",
        {
            elementIndex("elementIndex", "The element.", true),
            text("action",
                 "The action as the tree text shows it (\"show menu\") or by its accessibility name (\"AXShowMenu\"); "
                 "letter case does not matter.",
                 true),
        }));
    ArgumentSpec value = text("value",
                              "The new value as text; it is converted to the element's kind: \"42\" for a slider, "
                              "\"1\"/\"0\" or \"true\"/\"false\" for a check box. The empty text clears a field.");
    // Set here and not through text(), which would also forbid the empty text that clears a field.
    value.required = true;
    tools.push_back(action("set_value", "setValue", "Set a value",
                           "Set an element's value directly: a text field, slider, check box, radio button or "
                           "other element marked settable in the tree text. The value is read back to verify it.",
                           {elementIndex("elementIndex", "The element.", true), value}));
    tools.push_back(action(
        "type_text", "typeText", "Type text",
        "Type text. With elementIndex the text is inserted into that element through accessibility, replacing "
        "its selection; without it, into the window's focused element, falling back to keyboard input. For one "
        "key or a shortcut use press_key or hotkey.",
        {
            text("text", "The text to type.", true),
            elementIndex("elementIndex", "The element to type into; omit it to type into the focused element."),
        }));
    tools.push_back(action(
        "press_key", "pressKey", "Press a key",
        "Press one key, optionally with modifiers joined by +: \"return\", \"tab\", \"escape\", \"down\", "
        "\"shift+tab\". Keys: letters, digits, punctuation, return (enter), tab, space, escape (esc), backspace "
        "(delete), forwarddelete, left, right, up, down, home, end, pageup, pagedown, insert; there are no "
        "function keys.",
        {text("key", "The key, e.g. \"return\" or \"shift+tab\".", true)}));
    tools.push_back(action(
        "hotkey", "hotkey", "Press a shortcut",
        "Press a keyboard shortcut: modifiers and one key joined by +, e.g. \"cmd+s\", \"cmd+shift+t\", "
        "\"ctrl+a\". Modifiers: cmd (command), ctrl (control), alt (option), shift. Keys as for press_key.",
        {text("key", "The shortcut, e.g. \"cmd+s\".", true)}));
    tools.push_back(action(
        "paste_text", "pasteText", "Paste text",
        "Insert text at the focus of the window: directly through accessibility when the focused element allows "
        "it, otherwise through the pasteboard and cmd+v (the user's pasteboard is put back afterwards). Faster "
        "than type_text for long text.",
        {text("text", "The text to insert.", true)}));
    ArgumentSpec pages = number("pages", "How far, in pages: more than 0, at most 50; 1 when omitted.");
    // With these limits 0 is refused with "pages must be more than 0", 0.25 and 50 pass, and 50.5
    // is refused with "pages must be at most 50".
    pages.minimum = 0;
    pages.exclusiveMinimum = true;
    pages.maximum = largestScrollPages;
    tools.push_back(action("scroll", "scroll", "Scroll",
                           "Scroll the content under an element (elementIndex) or under a point (x and y in "
                           "window points) by pages.",
                           {
                               choice("direction", "Which way the content moves into view.",
                                      {"up", "down", "left", "right"}, true),
                               pages,
                               elementIndex("elementIndex", "The element to scroll; omit it to scroll at x and y."),
                               number("x", "Horizontal position in window points (with y, instead of elementIndex)."),
                               number("y", "Vertical position in window points (with x, instead of elementIndex)."),
                           }));
    // All six place arguments are optional in the schema, because either the pair of elements or
    // the four coordinates describe a drag.
    tools.push_back(action(
        "drag", "drag", "Drag",
        "Press the left mouse button at one place, move in ten steps to another and release. Give "
        "fromElementIndex and toElementIndex (element centres), or fromX, fromY, toX and toY (window points).",
        {
            elementIndex("fromElementIndex", "The element to drag from."),
            number("fromX", "Start x in window points."),
            number("fromY", "Start y in window points."),
            elementIndex("toElementIndex", "The element to drag to."),
            number("toX", "End x in window points."),
            number("toY", "End y in window points."),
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

// States to the client the rules that checkValue enforces. A new kind of limit needs a place in
// both, or clients would be told something other than what is checked.
json schemaOf(const ArgumentSpec& argument) {
    json schema = {{"type", typeName(argument.type)}, {"description", argument.description}};
    // Integer limits are written as whole numbers, so windowId shows 4294967295 and not
    // 4294967295.0.
    auto bound = [&](double value) {
        return argument.type == ArgumentType::integer ? json(static_cast<int64_t>(value)) : json(value);
    };
    // In JSON Schema exclusiveMinimum carries the number itself, so it takes the place of minimum
    // and does not accompany it.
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
    // Refusing additional properties tells clients up front what checkArguments does with an
    // unknown name.
    json schema = {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    // Older drafts of JSON Schema do not allow an empty required list, so the key is left out for
    // a tool such as list_apps.
    if (!required.empty()) schema["required"] = required;
    return {
        {"name", tool.name},
        {"title", tool.title},
        {"description", tool.description},
        {"inputSchema", schema},
        {"annotations",
         {{"title", tool.title},
          {"readOnlyHint", tool.readOnly},
          {"destructiveHint", !tool.readOnly},
          {"idempotentHint", tool.readOnly},
          {"openWorldHint", false}}},
    };
}

// Gathers every problem into one sentence, so that the caller can correct them all in one go. When
// problem is set, params may be partly filled and must not be sent; callTool returns before using
// them. Arguments are judged one by one: a combination such as x without y passes, and an omitted
// argument is simply absent, with no default filled in.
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
            // The message lists the accepted names, so a misspelt argument can be corrected
            // without asking for the tool list again.
            if (!spec) {
                std::string accepted;
                for (const auto& candidate : tool.arguments) accepted += (accepted.empty() ? "" : ", ") + candidate.name;
                problems.push_back("unknown argument '" + key + "' (" + tool.name + " takes " +
                                   (accepted.empty() ? std::string("no arguments") : accepted) + ")");
                continue;
            }
            // An explicit null counts as omitted. If the argument is required, the loop below
            // reports it as missing.
            if (given.is_null()) continue;
            // A copy, because checkValue may rewrite the value while the caller's arguments are
            // const.
            json value = given;
            if (auto problem = checkValue(*spec, value)) {
                problems.push_back(*problem);
            } else {
                checked.params[key] = std::move(value);
            }
        }
    }
    for (const auto& spec : tool.arguments) {
        // An argument that was given but failed its check already has its message and is not
        // reported as missing too. For set_value with a valid app, elementIndex "x" and no value,
        // the text is "invalid arguments for set_value: elementIndex must be a number; missing
        // required argument value".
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

// Builds a tool result and not a JSON-RPC error: resultResponse still wraps it, and isError alone
// tells the client that the tool failed.
json toolError(const std::string& text) {
    return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

// Takes the response by value because it is taken apart below: the large image text is moved out
// instead of copied.
json toolResult(const ToolSpec& tool, json response) {
    const auto result = response.is_object() ? response.find("result") : response.end();
    // The object check stands first because value() throws on anything else. An answer marked ok
    // but lacking a result object is treated as a failure.
    if (!response.is_object() || response.value("ok", false) != true || result == response.end() || !result->is_object()) {
        const json error = response.is_object() ? response.value("error", json::object()) : json::object();
        if (!error.is_object()) return toolError("accessibility_error: the provider answered without a result");
        // Gives the "code: message" form that the tool descriptions promise. Each part has its own
        // fallback, so a bare {"ok": false} becomes "accessibility_error: the provider answered
        // without a result".
        return toolError(error.value("code", "accessibility_error") + ": " +
                         error.value("message", "the provider answered without a result"));
    }
    // The text is made first, while the result is still whole; the steps below take the image data
    // and the tree text out of it.
    json content = json::array({{{"type", "text"}, {"text", resultText(tool, *result)}}});
    // The image becomes a content item of its own, and its data leaves the result so that it is
    // not repeated in the structured content. The other screenshot fields, such as the scale,
    // stay. Without image data the answer is text only, as with noScreenshot.
    if (auto screenshot = result->find("screenshot"); screenshot != result->end() && screenshot->is_object()) {
        if (auto data = screenshot->find("data"); data != screenshot->end() && data->is_string()) {
            content.push_back({{"type", "image"}, {"data", std::move(*data)}, {"mimeType", "image/png"}});
            screenshot->erase(data);
        }
    }
    json structured;
    // After an action the structured content is the action object alone. Otherwise it is the whole
    // result without the tree text, which would make the answer much longer and is meant to be
    // read as text.
    if (auto action = result->find("action"); action != result->end()) {
        structured = std::move(*action);
    } else {
        if (auto snapshot = result->find("snapshot"); snapshot != result->end() && snapshot->is_object()) {
            snapshot->erase("treeText");
        }
        structured = std::move(*result);
    }
    // No isError key is set, which MCP reads as success.
    return {{"content", std::move(content)}, {"structuredContent", std::move(structured)}};
}

}  // namespace corvane::client::mcp
