// Captures the diagnostic lines written while it lives.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.hpp"

namespace test_support {

// Points the diagnostic stream at a string buffer on construction and at std::cout on destruction;
// reading in between leaves the buffer as it is.
class CaptureDiag {
  public:
    CaptureDiag() { diag::set_stream(buf_); }
    ~CaptureDiag() { diag::set_stream(std::cout); }
    CaptureDiag(const CaptureDiag&) = delete;
    CaptureDiag& operator=(const CaptureDiag&) = delete;

    std::string text() const { return buf_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(buf_.str());
        // A final newline adds no empty entry, but blank lines inside count: "a\n\nb\n" gives "a",
        // "" and "b".
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

  private:
    std::ostringstream buf_;
};

}  // namespace test_support
