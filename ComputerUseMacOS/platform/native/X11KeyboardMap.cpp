#include "ComputerUseMacOS/platform/native/X11KeyboardMap.hpp"

#include <X11/keysym.h>

#include <algorithm>

namespace corvane {
namespace {

/// Keys that hold a modifier while down; locks (Caps Lock, Num Lock) would stay on after their release.
bool isShiftLike(KeySym keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R:
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch:
        case XK_ISO_Level5_Shift:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<X11KeyboardMap> X11KeyboardMap::read(Display* display) {
    XkbDescPtr map = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!map || !map->map) {
        if (map) XkbFreeKeyboard(map, 0, True);
        return std::nullopt;
    }
    return X11KeyboardMap(map);
}

unsigned X11KeyboardMap::minKeycode() const { return map_->min_key_code; }

unsigned long X11KeyboardMap::firstSymbol(unsigned keycode) const {
    XkbDescPtr map = map_.get();
    if (keycode < map->min_key_code || keycode > map->max_key_code || XkbKeyNumSyms(map, keycode) == 0) return NoSymbol;
    return XkbKeySymEntry(map, keycode, 0, 0);
}
unsigned X11KeyboardMap::maxKeycode() const { return map_->max_key_code; }

int X11KeyboardMap::levelOf(unsigned keycode, int group, unsigned modifiers) const {
    XkbDescPtr map = map_.get();
    const XkbKeyTypePtr type = XkbKeyKeyType(map, keycode, group);
    if (!type) return 0;
    const unsigned relevant = modifiers & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& entry = type->map[i];
        if (entry.active && entry.mods.mask == relevant) return entry.level;
    }
    return 0;
}

std::optional<unsigned> X11KeyboardMap::modifierKey(unsigned bit) const {
    XkbDescPtr map = map_.get();
    for (unsigned keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
        if (!(map->map->modmap[keycode] & bit) || XkbKeyNumSyms(map, keycode) == 0) continue;
        if (isShiftLike(XkbKeySymEntry(map, keycode, 0, 0))) return keycode;
    }
    return std::nullopt;
}

std::optional<X11KeyStroke> X11KeyboardMap::stroke(unsigned long keysym, int group, unsigned lockedModifiers) const {
    XkbDescPtr map = map_.get();
    std::optional<X11KeyStroke> best;
    int bestLevel = 0;
    for (unsigned keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
        const int groups = XkbKeyNumGroups(map, keycode);
        if (groups == 0) continue;
        // A group past the key's own is brought into range as the server does for keys with fewer groups.
        const int effective = group < groups ? group : group % groups;
        const XkbKeyTypePtr type = XkbKeyKeyType(map, keycode, effective);
        if (!type) continue;
        for (int level = 0; level < type->num_levels; ++level) {
            if (XkbKeySymEntry(map, keycode, level, effective) != keysym) continue;
            if (best && level >= bestLevel) break;
            // The modifiers that select this level, given what is locked.
            std::optional<unsigned> wanted;
            if (levelOf(keycode, effective, lockedModifiers) == level) wanted = 0;
            for (int i = 0; i < type->map_count && !wanted; ++i) {
                const XkbKTMapEntryRec& entry = type->map[i];
                if (!entry.active || entry.level != level) continue;
                const unsigned press = entry.mods.mask & ~lockedModifiers;
                if (levelOf(keycode, effective, press | lockedModifiers) == level) wanted = press;
            }
            if (!wanted) continue;
            X11KeyStroke candidate{keycode, {}};
            bool complete = true;
            for (unsigned bit = 1; bit <= Mod5Mask && complete; bit <<= 1) {
                if (!(*wanted & bit)) continue;
                const std::optional<unsigned> modifier = modifierKey(bit);
                if (modifier) candidate.modifierKeycodes.push_back(*modifier);
                else complete = false;
            }
            if (!complete) continue;
            best = std::move(candidate);
            bestLevel = level;
            break;
        }
        if (best && bestLevel == 0) break;
    }
    return best;
}

std::vector<unsigned> X11KeyboardMap::spareKeycodes() const {
    XkbDescPtr map = map_.get();
    std::vector<unsigned> spare;
    for (unsigned keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
        if (XkbKeyNumSyms(map, keycode) == 0 && map->map->modmap[keycode] == 0) spare.push_back(keycode);
    }
    return spare;
}

bool X11KeyboardMap::lend(Display* display, const std::vector<unsigned>& keycodes,
                          const std::vector<unsigned long>& keysyms) {
    XkbDescPtr map = map_.get();
    if (keycodes.empty() || keycodes.size() != keysyms.size()) return false;
    unsigned first = map->max_key_code, last = map->min_key_code;
    for (size_t i = 0; i < keycodes.size(); ++i) {
        const unsigned keycode = keycodes[i];
        if (keycode < map->min_key_code || keycode > map->max_key_code) return false;
        const bool empty = keysyms[i] == NoSymbol;
        KeySym* symbols = XkbResizeKeySyms(map, static_cast<int>(keycode), empty ? 0 : 1);
        if (!empty && !symbols) return false;
        XkbSymMapRec& entry = map->map->key_sym_map[keycode];
        entry.kt_index[0] = XkbOneLevelIndex;
        entry.group_info = static_cast<unsigned char>(XkbSetNumGroups(0, empty ? 0 : 1));
        entry.width = empty ? 0 : 1;
        if (!empty) symbols[0] = keysyms[i];
        first = std::min(first, keycode);
        last = std::max(last, keycode);
    }
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(first);
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    return XkbChangeMap(display, map, &changes);
}

}  // namespace corvane
