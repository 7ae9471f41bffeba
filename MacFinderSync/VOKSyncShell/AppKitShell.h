// The few application-framework shapes the container application's classes
// derive from. Nothing here runs: the application exits before it would
// create an application object, so these only give the classes their form.
#pragma once
#include <any>

class NSNotification {};

// The platform's root object class.
class NSObject {
public:
    virtual ~NSObject() = default;
};

// What an application delegate may implement; every entry defaults to nothing.
class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(const NSNotification& /*notification*/) {}
    virtual void applicationWillTerminate(const NSNotification& /*notification*/) {}
};

class NSViewController : public NSObject {
public:
    virtual void viewDidLoad() {}
    virtual const std::any& representedObject() const { return _representedObject; }
    virtual void setRepresentedObject(const std::any& object) { _representedObject = object; }

private:
    std::any _representedObject;
};
