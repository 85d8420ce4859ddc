#pragma once
// A recursive, unbounded process-local lock. It degrades to no locking when its mutex cannot
// be made, which keeps the log writer usable in a damaged process.

#include <memory>

class RvCriticalSectionImpl;

class RvCriticalSection {
public:
    RvCriticalSection();
    virtual ~RvCriticalSection();
    RvCriticalSection(const RvCriticalSection&) = delete;
    RvCriticalSection& operator=(const RvCriticalSection&) = delete;

    void Leave();

private:
    friend class RvCriticalSectionLock;
    std::unique_ptr<RvCriticalSectionImpl> impl;
};

// Enters the section for its lifetime.
class RvCriticalSectionLock {
public:
    explicit RvCriticalSectionLock(RvCriticalSection& section);
    ~RvCriticalSectionLock();
    RvCriticalSectionLock(const RvCriticalSectionLock&) = delete;
    RvCriticalSectionLock& operator=(const RvCriticalSectionLock&) = delete;

private:
    RvCriticalSection& section_;
};
