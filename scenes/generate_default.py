#!/usr/bin/env python3
"""Writes scenes/default.json, the desktop the executable serves when no scene is given.

Run it after changing this script; the JSON is committed so the build needs no Python.
"""
import json
import os


def frame(x, y, w, h):
    return [x, y, w, h]


def button(ident, title, x, y, w=80, h=24, **extra):
    return {"id": ident, "role": "AXButton", "title": title, "frame": frame(x, y, w, h), **extra}


def editor():
    text = "Groceries\n- apples\n- oat milk\n- coffee beans"
    main = {
        "id": "notes.main", "title": "Groceries", "windowNumber": 1001, "frame": frame(80, 60, 900, 640),
        "children": [
            {"id": "notes.toolbar", "role": "AXToolbar", "frame": frame(80, 88, 900, 40), "children": [
                button("notes.new", "New Note", 90, 96, on={"AXPress": [
                    {"add": {"id": "notes.row.new", "role": "AXRow", "frame": frame(80, 248, 240, 40),
                             "children": [{"role": "AXStaticText", "value": "New Note", "frame": frame(88, 256, 200, 20)}]},
                     "to": "notes.list"}]}),
                button("notes.delete", "Delete", 180, 96, enabled=False),
                {"id": "notes.bold", "role": "AXCheckBox", "title": "Bold", "value": 0, "frame": frame(270, 96, 60, 24)},
                {"id": "notes.share", "role": "AXMenuButton", "title": "Share", "frame": frame(340, 96, 80, 24),
                 "menu": [{"role": "AXMenuItem", "title": "Copy Link"}, {"role": "AXMenuItem", "title": "Export as PDF"}]},
                {"id": "notes.search", "role": "AXSearchField", "placeholder": "Search notes", "value": "",
                 "frame": frame(760, 96, 200, 24)},
            ]},
            {"id": "notes.sidebar", "role": "AXScrollArea", "frame": frame(80, 128, 240, 572), "children": [
                {"id": "notes.list", "role": "AXTable", "frame": frame(80, 128, 240, 120), "rows": "children",
                 "settable": ["AXSelectedRows"], "children": [
                    {"id": "notes.row.%d" % i, "role": "AXRow", "selected": i == 0, "frame": frame(80, 128 + 40 * i, 240, 40),
                     "children": [{"role": "AXStaticText", "value": title, "frame": frame(88, 136 + 40 * i, 200, 20)}]}
                    for i, title in enumerate(["Groceries", "Ideas", "Meeting notes"])]},
            ]},
            {"id": "notes.body", "role": "AXTextArea", "description": "Note body", "value": text,
             "selectedTextRange": [len(text.encode("utf-16-le")) // 2, 0], "frame": frame(330, 138, 640, 552)},
        ],
    }
    second = {
        "id": "notes.ideas", "title": "Ideas", "windowNumber": 1002, "frame": frame(260, 180, 600, 420),
        "children": [
            {"id": "notes.ideas.body", "role": "AXTextArea", "description": "Note body", "value": "Plant herbs on the balcony",
             "frame": frame(270, 218, 580, 372)},
        ],
    }
    return {"pid": 501, "name": "Scribe", "bundleId": "org.example.scribe", "active": True,
            "focusedWindow": "notes.main", "focusedElement": "notes.body", "windows": [main, second]}


def browser():
    titles = ["Inbox", "Calendar", "Sign up", "Weather", "News", "Maps", "Recipes", "Flights", "Docs",
              "Music", "Photos", "Translate", "Shop", "Forum"]
    tabs = [{"id": "browser.tab.%d" % i, "role": "AXRadioButton", "subrole": "AXTabButton", "roleDescription": "tab",
             "title": title, "value": 1 if title == "Sign up" else 0, "actions": ["AXPress"],
             "frame": frame(100 + 85 * i, 40, 85, 32)} for i, title in enumerate(titles)]
    node = iter(range(100, 1000))

    def web(element):
        element["chromeNodeId"] = next(node)
        for child in element.get("children", []):
            web(child)
        return element

    form = web({
        "id": "browser.page", "role": "AXWebArea", "title": "Sign up", "url": "https://example.com/signup",
        "frame": frame(100, 120, 1200, 720), "children": [
            {"role": "AXHeading", "title": "Create your account", "frame": frame(140, 140, 500, 40),
             "children": [{"role": "AXStaticText", "value": "Create your account", "frame": frame(140, 140, 500, 40)}]},
            {"id": "browser.name", "role": "AXTextField", "description": "Full name", "placeholder": "Jane Doe",
             "value": "", "frame": frame(140, 200, 400, 30)},
            {"id": "browser.email", "role": "AXTextField", "description": "Email", "placeholder": "you@example.com",
             "value": "", "frame": frame(140, 250, 400, 30)},
            {"id": "browser.password", "role": "AXTextField", "subrole": "AXSecureTextField", "description": "Password",
             "value": "", "frame": frame(140, 300, 400, 30)},
            {"id": "browser.country", "role": "AXPopUpButton", "description": "Country", "value": "Choose a country",
             "frame": frame(140, 350, 400, 30),
             "menu": [{"role": "AXMenuItem", "title": t} for t in ["Canada", "France", "Japan", "Kenya", "Peru"]]},
            {"id": "browser.newsletter", "role": "AXCheckBox", "title": "Send me the newsletter", "value": 0,
             "frame": frame(140, 400, 300, 24)},
            {"id": "browser.submit", "role": "AXButton", "title": "Create account", "frame": frame(140, 450, 160, 36)},
            {"id": "browser.terms", "role": "AXLink", "url": "https://example.com/terms", "frame": frame(140, 510, 140, 20),
             "children": [{"role": "AXStaticText", "value": "Terms of service", "frame": frame(140, 510, 140, 20)}]},
            {"id": "browser.privacy", "role": "AXLink", "url": "https://example.com/privacy", "frame": frame(300, 510, 140, 20),
             "children": [{"role": "AXStaticText", "value": "Privacy policy", "frame": frame(300, 510, 140, 20)}]},
        ]})
    main = {
        "id": "browser.main", "title": "Sign up", "windowNumber": 2001, "frame": frame(100, 40, 1200, 800),
        "children": [
            {"id": "browser.tabs", "role": "AXGroup", "roleDescription": "tab bar", "description": "Open tabs", "frame": frame(100, 40, 1200, 32),
             "children": tabs},
            {"id": "browser.toolbar", "role": "AXToolbar", "frame": frame(100, 72, 1200, 48), "children": [
                button("browser.back", "Back", 110, 82, 32, 28),
                button("browser.forward", "Forward", 146, 82, 32, 28, enabled=False),
                button("browser.reload", "Reload", 182, 82, 32, 28),
                {"id": "browser.address", "role": "AXTextField", "description": "Address and search bar",
                 "value": "example.com/signup", "frame": frame(230, 82, 900, 28)},
            ]},
            {"id": "browser.content", "role": "AXScrollArea", "frame": frame(100, 120, 1200, 720), "children": [form]},
        ],
    }
    docs = {
        "id": "browser.docs", "title": "Release notes", "windowNumber": 2002, "frame": frame(420, 200, 700, 500),
        "children": [
            {"role": "AXScrollArea", "frame": frame(420, 228, 700, 472), "children": [web({
                "role": "AXWebArea", "title": "Release notes", "url": "https://example.com/releases",
                "frame": frame(420, 228, 700, 900), "children": [
                    {"role": "AXStaticText", "value": "Version 2.4 adds offline mode.", "frame": frame(440, 250, 600, 20)},
                    {"role": "AXLink", "url": "https://example.com/releases/2.3", "frame": frame(440, 280, 200, 20),
                     "children": [{"role": "AXStaticText", "value": "Older releases", "frame": frame(440, 280, 200, 20)}]},
                ]})]},
        ],
    }
    return {"pid": 502, "name": "Chrome", "bundleId": "com.google.Chrome", "focusedWindow": "browser.main",
            "focusedElement": "browser.name", "windows": [main, docs]}


def settings():
    window = {
        "id": "settings.general", "title": "General", "windowNumber": 3001, "frame": frame(300, 150, 640, 480),
        "children": [
            {"id": "settings.hidden", "role": "AXCheckBox", "title": "Show hidden files", "value": 0,
             "frame": frame(330, 200, 240, 24)},
            {"id": "settings.volume", "role": "AXSlider", "description": "Volume", "value": 40,
             "attributes": {"AXMinValue": 0, "AXMaxValue": 100}, "frame": frame(330, 250, 300, 24)},
            {"id": "settings.appearance", "role": "AXRadioGroup", "description": "Appearance", "frame": frame(330, 300, 360, 28),
             "children": [
                 {"id": "settings.appearance.%s" % name.lower(), "role": "AXRadioButton", "title": name,
                  "value": 1 if name == "Light" else 0, "frame": frame(330 + 120 * i, 300, 110, 28)}
                 for i, name in enumerate(["Light", "Dark", "Auto"])]},
            {"id": "settings.language", "role": "AXPopUpButton", "description": "Language", "value": "English",
             "frame": frame(330, 350, 200, 26),
             "menu": [{"role": "AXMenuItem", "title": t} for t in ["English", "Deutsch", "Français", "日本語"]]},
            button("settings.restore", "Restore Defaults", 330, 420, 160, 28, on={"AXPress": [
                {"set": "AXValue", "value": 50, "element": "settings.volume"},
                {"set": "AXValue", "value": 0, "element": "settings.hidden"}]}),
            button("settings.close", "Done", 840, 580, 80, 28, on={"AXPress": [{"close": True}]}),
        ],
    }
    privacy = {
        "id": "settings.privacy", "title": "Privacy", "windowNumber": 3002, "frame": frame(360, 210, 560, 360),
        "children": [
            {"id": "settings.analytics", "role": "AXCheckBox", "title": "Share analytics", "value": 1,
             "frame": frame(390, 260, 240, 24)},
        ],
    }
    return {"pid": 503, "name": "Preferences", "bundleId": "org.example.preferences", "focusedWindow": "settings.general",
            "windows": [window, privacy]}


def files():
    rows = []
    names = ["Report", "Invoice", "Photo", "Draft", "Budget"]
    for i in range(500):
        extension = ["pdf", "txt", "png", "docx", "csv"][i % 5]
        title = "%s %03d.%s" % (names[i % 5], i + 1, extension)
        y = 170 + 22 * i
        rows.append({"id": "files.row.%d" % i, "role": "AXRow", "subrole": "AXOutlineRow", "frame": frame(360, y, 680, 22),
                     "children": [{"role": "AXCell", "frame": frame(360, y, 680, 22), "children": [
                         {"role": "AXStaticText", "value": title, "frame": frame(380, y + 2, 400, 18)}]}]})
    main = {
        "id": "files.main", "title": "Documents", "windowNumber": 4001, "frame": frame(160, 100, 900, 600),
        "children": [
            {"id": "files.toolbar", "role": "AXToolbar", "frame": frame(160, 128, 900, 40), "children": [
                button("files.back", "Back", 170, 136, 32, 24),
                {"id": "files.search", "role": "AXSearchField", "placeholder": "Search", "value": "",
                 "frame": frame(840, 136, 200, 24)},
            ]},
            {"id": "files.sidebar", "role": "AXOutline", "description": "Sidebar", "frame": frame(160, 168, 200, 532),
             "rows": "children", "children": [
                 {"id": "files.place.%d" % i, "role": "AXRow", "subrole": "AXOutlineRow", "selected": i == 0,
                  "frame": frame(160, 170 + 24 * i, 200, 24),
                  "children": [{"role": "AXStaticText", "value": place, "frame": frame(176, 172 + 24 * i, 170, 20)}]}
                 for i, place in enumerate(["Documents", "Downloads", "Desktop", "Pictures"])]},
            {"id": "files.scroll", "role": "AXScrollArea", "frame": frame(360, 170, 700, 530), "children": [
                {"id": "files.outline", "role": "AXOutline", "description": "Files", "rows": "children",
                 "settable": ["AXSelectedRows"], "frame": frame(360, 170, 680, 530), "children": rows},
                {"id": "files.scrollbar", "role": "AXScrollBar", "value": 0.0, "frame": frame(1044, 170, 16, 530)},
            ]},
        ],
    }
    downloads = {
        "id": "files.downloads", "title": "Downloads", "windowNumber": 4002, "frame": frame(220, 160, 700, 420),
        "children": [
            {"role": "AXScrollArea", "frame": frame(220, 188, 700, 392), "children": [
                {"id": "files.downloads.list", "role": "AXOutline", "rows": "children", "frame": frame(220, 188, 700, 66),
                 "children": [
                     {"role": "AXRow", "subrole": "AXOutlineRow", "frame": frame(220, 188 + 22 * i, 700, 22),
                      "children": [{"role": "AXStaticText", "value": name, "frame": frame(240, 190 + 22 * i, 400, 18)}]}
                     for i, name in enumerate(["installer.dmg", "slides.key", "notes.zip"])]},
            ]},
        ],
    }
    return {"pid": 504, "name": "Files", "bundleId": "org.example.files", "focusedWindow": "files.main",
            "windows": [main, downloads]}


def vault():
    window = {
        "id": "vault.main", "title": "Vault", "windowNumber": 5001, "frame": frame(500, 220, 420, 320),
        "children": [
            {"role": "AXStaticText", "value": "Your vault is locked", "frame": frame(540, 270, 340, 24)},
            {"id": "vault.password", "role": "AXTextField", "subrole": "AXSecureTextField", "description": "Master password",
             "value": "", "frame": frame(540, 320, 340, 30)},
            button("vault.unlock", "Unlock", 540, 370, 100, 30),
        ],
    }
    return {"pid": 505, "name": "Vault", "bundleId": "com.bitwarden.desktop", "windows": [window]}


def helper():
    return {"pid": 506, "name": "Sync Helper", "bundleId": "org.example.synchelper", "activationPolicy": "accessory"}


def scene():
    return {
        "screens": [{"frame": [0, 0, 1440, 900], "visibleFrame": [0, 25, 1440, 875], "backingScaleFactor": 2,
                     "displayNumber": 1}],
        "permissions": {"accessibility": "granted", "screenRecording": "granted"},
        "applications": [editor(), browser(), settings(), files(), vault(), helper()],
        "pasteboard": {"changeCount": 1, "items": [{"public.utf8-plain-text": "oat milk"}]},
    }


if __name__ == "__main__":
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "default.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(scene(), out, ensure_ascii=False, indent=1)
        out.write("\n")
