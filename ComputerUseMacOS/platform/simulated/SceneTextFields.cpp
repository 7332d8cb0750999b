/*
 * Reads the keys of a scene element that set how it takes and changes typed text, and stores them
 * in that element's TextFieldBehaviour. An absent key leaves its setting as it was.
 */
#include "ComputerUseMacOS/platform/simulated/SceneDocumentLoader.hpp"

namespace corvane::simulated {

void SceneDocumentLoader::loadTextField(uint64_t id, const ojson& j, Path path) {
    // The element must already be in s_ under this id, since the result is used without a check.
    TextFieldBehaviour& text = s_.element(id)->text;
    if (auto* f = find(j, "takesText")) {
        const std::string how = string(*f, at(path, "takesText"));
        if (how == "keys") text.keysOnly = true;
        else if (how != "any") fail(at(path, "takesText"), "expected \"any\" or \"keys\"");
    }
    if (auto* f = find(j, "rewrite")) {
        const std::string how = string(*f, at(path, "rewrite"));
        if (how == "uppercase") text.rewrite = TextFieldBehaviour::Rewrite::uppercase;
        else if (how != "none") fail(at(path, "rewrite"), "expected \"none\" or \"uppercase\"");
    }
    if (auto* f = find(j, "autocomplete")) {
        const Path apath = at(path, "autocomplete");
        expectObject(*f, apath);
        checkKeys(*f, apath, {"every", "for"});
        TextFieldBehaviour::Autocomplete autocomplete;
        if (auto* every = find(*f, "every")) autocomplete.every = positive(*every, at(apath, "every"));
        // positive() lets 0 through, so it is refused here. The test also runs when "every" is
        // absent, on the struct's default.
        if (!(autocomplete.every > 0)) fail(at(apath, "every"), "expected a number greater than 0");
        if (auto* lasting = find(*f, "for")) autocomplete.lasting = positive(*lasting, at(apath, "for"));
        // Stored only once both values have passed, so a failed read leaves the old setting.
        text.autocomplete = autocomplete;
    }
}

}  // namespace corvane::simulated
