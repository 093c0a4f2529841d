// The PDF export goes through the session's atomic write: a write failing
// half way leaves the previous PDF of that name as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "session/api.hpp"
#include "session_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::slurp;
using test_support::TempDir;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

namespace {

// Answers every save dialog with one path, as a user choosing it would.
class SaveTo : public interactive::DialogHost {
  public:
    explicit SaveTo(fs::path p) : path_(std::move(p)) {}
    std::optional<std::vector<std::string>> open_dialog(
        const interactive::OpenDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> save_dialog(const interactive::SaveDialogRequest&) override {
        return path_.string();
    }

  private:
    fs::path path_;
};

// Runs `f` with writes limited to `bytes` per file (SIGXFSZ ignored, so a
// write past it fails with EFBIG instead of ending the process).
template <typename F>
void with_file_size_limit(rlim_t bytes, F&& f) {
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    f();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
}

}  // namespace

TEST(PdfExport, FailingHalfWayKeepsThePreviousPdf) {
    TempDir dir;
    const fs::path pdf = dir.path() / "match_spotgram.pdf";
    SaveTo host(pdf);
    interactive::Api api([&host]() -> interactive::DialogHost* { return &host; });
    test_support::give_photo(api, cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 130, 45)));
    ASSERT_EQ(api.export_pdf(), nlohmann::ordered_json({{"path", pdf.string()}}));
    const std::string first = slurp(pdf);
    ASSERT_GT(first.size(), 4096u);
    ASSERT_EQ(first.rfind("%PDF-", 0), 0u);

    nlohmann::ordered_json failed;
    with_file_size_limit(1024, [&] { failed = api.export_pdf(); });
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    EXPECT_EQ(failed["error"].get<std::string>().rfind("PDF export failed: ", 0), 0u)
        << failed.dump();
    EXPECT_EQ(slurp(pdf), first);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"match_spotgram.pdf"});
}
