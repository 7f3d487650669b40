// The host's relay requests, in order, in a process of their own: the last
// guide directions start as east and north when the library is loaded and
// carry over from one request to the next.
#include <gtest/gtest.h>

#include "camera_fixture.h"

namespace ops {
namespace {

struct Step {
    std::array<int, 7> relays;
    std::vector<std::wstring> pulses;  // PulseGuide(direction,duration); 0 N, 1 S, 2 E, 3 W
};

using RelayTest = CameraTest;

TEST_F(RelayTest, EachRequestBecomesPulsesFromTheLastDirections) {
    LinkDefault();
    const Step steps[] = {
        // Fresh library: quiet pulses east, then north.
        {{0, 0, 0, 0, 0, 0, 0}, {L"PulseGuide(2,0)", L"PulseGuide(0,0)"}},
        {{300, 100, 0, 0, 0, 0, 0}, {L"PulseGuide(2,200)", L"PulseGuide(0,0)"}},
        // Equal non-zero values leave their axis alone.
        {{100, 300, 50, 50, 0, 0, 0}, {L"PulseGuide(3,200)"}},
        {{0, 0, 0, 40, 0, 0, 0}, {L"PulseGuide(3,0)", L"PulseGuide(1,40)"}},
        // A stop request ignores the pairs and quiets Y before X.
        {{5, 9, 7, 1, 0, 1, 0}, {L"PulseGuide(1,0)", L"PulseGuide(3,0)"}},
        {{5, 9, 7, 1, 0, 0, 1}, {L"PulseGuide(1,0)", L"PulseGuide(3,0)"}},
        {{0, 0, 60, 10, 0, 0, 0}, {L"PulseGuide(3,0)", L"PulseGuide(0,50)"}},
        {{0, 0, 0, 0, 0, 0, 0}, {L"PulseGuide(3,0)", L"PulseGuide(0,0)"}},
    };
    for (const Step &step : steps) {
        script_->ClearAccesses();
        EXPECT_EQ(Relays(*camera_, step.relays), 0);
        EXPECT_EQ(Rendered(*script_), step.pulses)
            << "relays " << step.relays[0] << "," << step.relays[1] << "," << step.relays[2] << ","
            << step.relays[3] << "," << step.relays[4] << "," << step.relays[5] << "," << step.relays[6];
    }
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace ops
