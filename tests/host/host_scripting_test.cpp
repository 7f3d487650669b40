// What scripts and bug reports use: status as JSON, plans run by `run`,
// and the diagnostic log.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_harness.h"

namespace hosttest {
namespace {

using nlohmann::json;

class HostScriptingTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", true); }
};

TEST_F(HostScriptingTest, StatusAsJson) {
    const RunResult run = RunHost({"status", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.outLines().size(), 1u) << run.out;
    const json status = json::parse(run.out);
    EXPECT_EQ(status["slot"], "imager");
    EXPECT_EQ(status["driver"]["progId"], kSimulatorProgId);
    EXPECT_EQ(status["driver"]["description"], kSimulatorDescription);
    EXPECT_EQ(status["colour"], true);
    EXPECT_EQ(status["chip"]["width"], 1388);
    EXPECT_EQ(status["chip"]["height"], 1039);
    EXPECT_EQ(status["binning"], json::parse(R"([{"x":1,"y":1},{"x":2,"y":2},{"x":3,"y":3},{"x":4,"y":4}])"));
    EXPECT_EQ(status["maxAdu"], 65535);
    // A fresh simulated camera: its cooler off, the chip at the ambient 20 C.
    EXPECT_EQ(status["cooler"], false);
    EXPECT_NEAR(status["temperature"].get<double>(), 20.0, 0.5);
    EXPECT_TRUE(status["setPoint"].is_number());
    EXPECT_TRUE(status["power"].is_number());
}

}  // namespace
}  // namespace hosttest
