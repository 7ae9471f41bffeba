/*
 * Passes each call straight to the base controller, which alone holds the represented object.
 */
#include "ViewController.h"

namespace Vantrel_Oskel {

void ViewController::viewDidLoad() { NSViewController::viewDidLoad(); }

const std::any& ViewController::representedObject() const { return NSViewController::representedObject(); }

void ViewController::setRepresentedObject(const std::any& object) { NSViewController::setRepresentedObject(object); }

}  // namespace Vantrel_Oskel
