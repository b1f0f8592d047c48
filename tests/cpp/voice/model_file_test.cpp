/*
 * Checks ModelFile's download of the speech model from a local test server with routes that
 * misbehave in set ways. The reference digest is computed by sha256sum over the same bytes the
 * server sends. A bad length or digest therefore comes from the download itself, not from the
 * digest code. Progress events are gathered through the context's event bus. The tests look at the
 * final file, the .part file left in the models folder, the error message and the User-Agent
 * header.
 */
#include "voice/model_file.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/command_error.h"
#include "support/context.h"
#include "support/error_of.h"
#include "support/test_server.h"

using namespace oxd;
using namespace oxd::voice;

namespace {

// 300 KiB: more than one 256 KiB block, not a multiple of it.
std::string model_bytes() {
    std::string s(300 * 1024, '\0');
    // Bytes vary along the file, so flipping a single bit anywhere changes the digest.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + i / 1000) % 251);
    return s;
}

// An outside opinion on the digest.
std::string sha256_of(const std::filesystem::path& file) {
    std::string cmd = "sha256sum '" + file.string() + "'";
    std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), &pclose);
    char buf[65] = {0};
    // Only the 64 hex characters before the file name are read. On any failure the result is
    // empty, which SetUp rejects.
    if (!p || std::fread(buf, 1, 64, p.get()) != 64) return "";
    return buf;
}

class ModelDownload : public ::testing::Test {
protected:
    test::TestContext t;
    test::TestServer server;
    std::string body = model_bytes();
    std::string digest;
    std::vector<nlohmann::json> progress;
    std::string user_agent;

    void SetUp() override {
        test::write_file(t.dir / "reference.bin", body);
        digest = sha256_of(t.dir / "reference.bin");
        ASSERT_EQ(digest.size(), 64u);
        t.events.subscribe([this](const std::string& name, const nlohmann::json& payload) {
            if (name == "voice-model-progress") progress.push_back(payload);
        });
        auto& h = server.http;
        h.Get("/model", [this](const httplib::Request& req, httplib::Response& res) {
            user_agent = req.get_header_value("User-Agent");
            res.set_content(body, "application/octet-stream");
        });
        h.Get("/short", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body.substr(0, body.size() - 10), "application/octet-stream");
        });
        h.Get("/long", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body + "extra", "application/octet-stream");
        });
        h.Get("/tampered", [this](const httplib::Request&, httplib::Response& res) {
            std::string copy = body;
            // Flipping the lowest bit of one byte keeps the length right, so only the digest check
            // can catch it.
            copy[1000] ^= 1;
            res.set_content(copy, "application/octet-stream");
        });
        // Promises the whole file, sends 100 KiB and hangs up.
        h.Get("/drop", [this](const httplib::Request&, httplib::Response& res) {
            // The declared length is the whole body. The first call writes 100 KiB from offset 0.
            // The next call, at offset 100 KiB, returns false and ends the response short.
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= 100 * 1024) return false;
                                         sink.write(body.data() + offset, 100 * 1024);
                                         return true;
                                     });
        });
        h.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.start();
    }

    ModelFile model_at(const std::string& path, std::uint64_t size = 0) {
        // A size of 0 means the real body size. Other values let a test declare a size that does
        // not match the body.
        return ModelFile(t.context, ModelSource{server.url(path), digest, size == 0 ? body.size() : size});
    }

    std::filesystem::path target() const { return t.context.folders.models / kModelFileName; }
    // The partial download sits beside the target under a fixed name, which the tests check for
    // directly.
    std::filesystem::path part() const { return t.context.folders.models / "ggml-base-q5_1.bin.part"; }

    static std::string error_of(ModelFile& model) {
        return test::error_of([&] { model.download(); });
    }
};

}  // namespace

TEST_F(ModelDownload, AVerifiedFileIsRenamedIntoPlaceWithAFinalProgressEvent) {
    auto model = model_at("/model");
    EXPECT_FALSE(model.present());
    EXPECT_EQ(error_of(model), "");
    EXPECT_TRUE(model.present());
    EXPECT_EQ(test::read_file(target()), body);
    EXPECT_FALSE(std::filesystem::exists(part()));
    EXPECT_EQ(user_agent, "Orvex-Desktop");
    ASSERT_FALSE(progress.empty());
    // The final event reports done equal to total. Every event carries the full size as its total.
    EXPECT_EQ(progress.back(), (nlohmann::json{{"done", body.size()}, {"total", body.size()}}));
    for (const auto& p : progress) EXPECT_EQ(p["total"], body.size());

    // Present: the next call returns without asking the server.
    user_agent.clear();
    EXPECT_EQ(error_of(model), "");
    EXPECT_EQ(user_agent, "");
}

TEST_F(ModelDownload, ABadFileIsDeletedAndNothingTakesTheModelsPlace) {
    for (const char* path : {"/short", "/long", "/tampered"}) {
        auto model = model_at(path);
        // A short, long or altered body all give the same message. Each leaves neither a .part
        // file nor the model in place.
        EXPECT_EQ(error_of(model), "модель скачалась повреждённой — попробуйте ещё раз") << path;
        EXPECT_FALSE(std::filesystem::exists(part())) << path;
        EXPECT_FALSE(std::filesystem::exists(target())) << path;
    }
}

TEST_F(ModelDownload, TransportAndStatusFailuresLeaveAPartTheNextAttemptOverwrites) {
    auto dropped = model_at("/drop");
    const std::string error = error_of(dropped);
    // Transport failures keep the .part file. The message begins with a fixed prefix and is
    // followed by the failure's own text.
    EXPECT_EQ(error.rfind("модель распознавания не скачалась: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("модель распознавания не скачалась: ").size());
    ASSERT_TRUE(std::filesystem::exists(part()));
    EXPECT_FALSE(std::filesystem::exists(target()));

    auto missing = model_at("/missing");
    EXPECT_EQ(error_of(missing), "модель распознавания не скачалась: HTTP 404");

    // Port 1 refuses the connection, which tests a failure before any HTTP status arrives.
    auto refused = ModelFile(t.context, ModelSource{"http://127.0.0.1:1/model", digest, body.size()});
    EXPECT_EQ(error_of(refused).rfind("модель распознавания не скачалась: ", 0), 0u);

    // A leftover .part file longer than the model must be replaced, not appended to or reused, or
    // its 500 KiB tail would spoil the result.
    test::write_file(part(), std::string(500 * 1024, 'x'));  // longer than the model: must not survive
    auto good = model_at("/model");
    EXPECT_EQ(error_of(good), "");
    EXPECT_EQ(test::read_file(target()), body);
    EXPECT_FALSE(std::filesystem::exists(part()));
}

TEST_F(ModelDownload, OnlyAFileOfTheExactSizeCountsAsTheModel) {
    auto model = model_at("/model");
    for (std::size_t size : {body.size() - 1, body.size() + 1, std::size_t{0}}) {
        // The contents are never hashed here: present() is judged by exact size alone, so a file
        // of 'm' bytes of the right length counts.
        test::write_file(target(), std::string(size, 'm'));
        EXPECT_FALSE(model.present()) << size;
    }
    test::write_file(target(), std::string(body.size(), 'm'));
    EXPECT_TRUE(model.present());

    // The built-in source is the published model.
    auto source = ModelSource::from_settings(t.context.settings);
    EXPECT_EQ(source.size, 59707625u);
    EXPECT_EQ(source.sha256.size(), 64u);
    EXPECT_NE(source.url.find("ggml-base-q5_1.bin"), std::string::npos);
}

TEST_F(ModelDownload, WithoutADataFolderThereIsNoModel) {
    t.context.folders.models.clear();
    auto model = model_at("/model");
    // Clearing the models path makes download fail before any request is sent.
    EXPECT_EQ(error_of(model), "папка приложения недоступна");
}
