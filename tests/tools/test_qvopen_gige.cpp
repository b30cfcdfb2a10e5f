// qvopen switches GigE on as qvlist does: a GigE camera that qvlist lists opens by its
// identifier and by its index in qvlist's list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/gige/gige_process.h"
#include "tool_run.h"

TEST(QvopenGige, OpensTheGigeCameraQvlistLists)
{
    qvtest::GigeCameraProcess camera({}, "tools");
    ASSERT_TRUE(camera.started());
    const std::string& name = camera.name;

    // The camera's line in qvlist: "INDEX: NAME<tab>~NAME<tab>MODEL".
    auto indexOf = [&name](std::string& listed) {
        listed = tooltest::Run("qvlist", "").out;
        const size_t at = listed.find("\t~" + name + "\t");
        if (at == std::string::npos)
            return std::string();
        const size_t start = listed.rfind('\n', at) + 1;
        return listed.substr(start, listed.find(':', start) - start);
    };
    std::string listed, index;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (index.empty() && std::chrono::steady_clock::now() < until)
        index = indexOf(listed);
    ASSERT_FALSE(index.empty()) << listed;

    // By identifier.
    tooltest::Result r = tooltest::Run("qvopen", "'~" + name + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("camera: ~" + name + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("model: GemA "), std::string::npos) << r.out;
    // By index: other tests' cameras on loopback may come and go between the listing and the
    // open, moving the index; the camera listed at the index a moment ago is the one opened.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened && !index.empty(); ++attempt) {
        r = tooltest::Run("qvopen", index);
        opened = r.status == 0 && r.out.find("camera: ~" + name + "\n") != std::string::npos;
        if (!opened)
            index = indexOf(listed);
    }
    EXPECT_TRUE(opened) << r.out << r.err;
    EXPECT_NE(r.out.find("model: GemA "), std::string::npos) << r.out;
}
