#pragma once

#include <memory>
#include <string>

namespace corvane::bench
{
/** One format's instances behind one interface, for the instances benchmark. */
struct Instances
{
    virtual ~Instances() = default;
    /** Creates one more instance; false, with the reason in error, when it cannot. */
    virtual bool create (std::string& error) = 0;
    /** Activates the instance created last, at 48 kHz in blocks of 512. */
    virtual void activate() = 0;
    /** Runs one block of silence through every instance. */
    virtual void runAll() = 0;
    virtual int count() const = 0;
};

/** Instances of the LV2 in a bundle, hosted on Debian's lilv. Apart from JUCE: its copy of
    the LV2 and lilv headers must not stand in for the system's. */
std::unique_ptr<Instances> makeLv2Instances (const std::string& bundleFolder);
} // namespace corvane::bench
