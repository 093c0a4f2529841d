#include <stdexcept>

#include "detect_vision/person_requests.hpp"

namespace detect_vision {

// Placeholder until the model back end is built into this library.
std::shared_ptr<PersonRequestBackend> make_default_backend() {
    throw std::runtime_error("person models are not installed — run scripts/setup");
}

}  // namespace detect_vision
