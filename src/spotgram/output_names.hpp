// Names of the converter's output files: one stem per photo of a batch, so
// that two photos never write the same PDF.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace spotgram {

// The output stem of each photo, in order: its file stem, or when an earlier
// photo of the batch already has that stem, the stem with "-2", "-3", …
// appended (x/a.jpg y/a.jpg -> "a", "a-2"). The same file named twice keeps
// one stem. A stem too long for the output names beside it is cut.
std::vector<std::string> output_stems(const std::vector<std::filesystem::path>& photos);

}  // namespace spotgram
