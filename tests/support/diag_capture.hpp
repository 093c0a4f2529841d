// Collects the diagnostic lines written while it lives.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "spotgram/diagnostics.hpp"

namespace test_support {

// Sends diagnostics to an in-memory buffer for the object's lifetime; each read copies everything
// gathered so far, so later reads repeat earlier lines.
class DiagCapture {
public:
    DiagCapture() { spotgram::diag::set_stream(out_); }
    // Selects std::cout whatever stream was set before, and does so while out_ still exists, since
    // members are destroyed after this body.
    ~DiagCapture() { spotgram::diag::set_stream(std::cout); }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    std::string text() const { return out_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out_.str());
        for (std::string l; std::getline(in, l);) result.push_back(l);
        return result;
    }

private:
    std::ostringstream out_;
};

}  // namespace test_support
