// The platform's root object class, which application classes derive from.
#pragma once

class NSObject {
public:
    virtual ~NSObject() = default;
};
