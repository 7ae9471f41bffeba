// Menus the extension hands to the host: a title and items, each item with a
// title, the action selector the host sends back to the principal object, a
// key equivalent, an image and an enabled flag.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/NSImage.h"

// A selector is its name, e.g. "checkProtection:". Empty: no action.
using SEL = std::string;

class NSMenu;

class NSMenuItem {
public:
    NSMenuItem(std::string title, SEL action, std::string keyEquivalent)
        : _title(std::move(title)), _action(std::move(action)), _keyEquivalent(std::move(keyEquivalent)) {}

    const std::string& title() const { return _title; }
    void setTitle(const std::string& title) { _title = title; }
    const SEL& action() const { return _action; }
    void setAction(const SEL& action) { _action = action; }
    const std::string& keyEquivalent() const { return _keyEquivalent; }
    const std::shared_ptr<NSImage>& image() const { return _image; }
    void setImage(std::shared_ptr<NSImage> image) { _image = std::move(image); }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    const std::shared_ptr<NSMenu>& submenu() const { return _submenu; }
    void setSubmenu(std::shared_ptr<NSMenu> submenu) { _submenu = std::move(submenu); }

private:
    std::string _title;
    SEL _action;
    std::string _keyEquivalent;
    std::shared_ptr<NSImage> _image;
    bool _enabled = true;
    std::shared_ptr<NSMenu> _submenu;
};

class NSMenu {
public:
    explicit NSMenu(std::string title = "") : _title(std::move(title)) {}
    static std::shared_ptr<NSMenu> menuWithTitle(const std::string& title) { return std::make_shared<NSMenu>(title); }

    const std::string& title() const { return _title; }
    void setTitle(const std::string& title) { _title = title; }

    // Appends a new enabled item and returns it for further setting.
    std::shared_ptr<NSMenuItem> addItemWithTitle(const std::string& title, const SEL& action,
                                                 const std::string& keyEquivalent) {
        auto item = std::make_shared<NSMenuItem>(title, action, keyEquivalent);
        _items.push_back(item);
        return item;
    }
    void addItem(std::shared_ptr<NSMenuItem> item) { _items.push_back(std::move(item)); }

    const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return _items; }
    size_t numberOfItems() const { return _items.size(); }
    std::shared_ptr<NSMenuItem> itemAtIndex(size_t i) const { return i < _items.size() ? _items[i] : nullptr; }

private:
    std::string _title;
    std::vector<std::shared_ptr<NSMenuItem>> _items;
};
