// Message boxes. runModal hands the alert to the host, which shows it; the
// extension does not wait for the user, so it returns the first button's
// response at once. Alerts run in the order they were run, which is the main
// queue's order when they are queued there.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/NSImage.h"

using NSModalResponse = long;
constexpr NSModalResponse NSAlertFirstButtonReturn = 1000;

enum NSAlertStyle { NSAlertStyleWarning = 0, NSAlertStyleInformational = 1, NSAlertStyleCritical = 2 };

class NSAlert {
public:
    const std::string& messageText() const { return _messageText; }
    void setMessageText(const std::string& text) { _messageText = text; }
    const std::string& informativeText() const { return _informativeText; }
    void setInformativeText(const std::string& text) { _informativeText = text; }
    const std::shared_ptr<NSImage>& icon() const { return _icon; }
    void setIcon(std::shared_ptr<NSImage> icon) { _icon = std::move(icon); }
    NSAlertStyle alertStyle() const { return _style; }
    void setAlertStyle(NSAlertStyle style) { _style = style; }
    void addButtonWithTitle(const std::string& title) { _buttons.push_back(title); }
    const std::vector<std::string>& buttons() const { return _buttons; }

    // Delivers the alert to the host; must run on the main run loop.
    NSModalResponse runModal();

private:
    std::string _messageText;
    std::string _informativeText;
    std::shared_ptr<NSImage> _icon;
    NSAlertStyle _style = NSAlertStyleWarning;
    std::vector<std::string> _buttons;
};
