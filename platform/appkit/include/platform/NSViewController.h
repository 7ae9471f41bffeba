// The base of a window's controller: its view's loading and the object it
// represents. Like the application delegate, only its form is used here.
#pragma once
#include <any>

#include "platform/NSObject.h"

class NSViewController : public NSObject {
public:
    virtual void viewDidLoad() {}
    virtual const std::any& representedObject() const { return _representedObject; }
    virtual void setRepresentedObject(const std::any& object) { _representedObject = object; }

private:
    std::any _representedObject;
};
