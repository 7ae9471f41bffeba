// The container application's only view controller; it shows nothing of its
// own and leaves everything to its base.
#pragma once
#include "platform/NSViewController.h"

namespace Vantrel_Oskel {

class ViewController : public NSViewController {
public:
    void viewDidLoad() override;
    const std::any& representedObject() const override;
    void setRepresentedObject(const std::any& object) override;
};

}  // namespace Vantrel_Oskel
