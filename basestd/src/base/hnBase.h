// Root classes shared by the whole base library.
#pragma once

// Base of every object that owns an OS resource and must not be copied.
class hn_no_duplic {
public:
    hn_no_duplic() = default;
    virtual ~hn_no_duplic() = default;
    hn_no_duplic(const hn_no_duplic&) = delete;
    hn_no_duplic& operator=(const hn_no_duplic&) = delete;
};

// Base of every pure interface.
class hn_interface_base_qualifier {
public:
    virtual ~hn_interface_base_qualifier() = default;
};
