// SPDX-License-Identifier: MIT
// The answers the client owes the server's option negotiations, after its own requests for
// BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION went out.
#include "Rfc2217Protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace beamlink {
namespace {

using namespace telnet;

std::string n(std::uint8_t command, std::uint8_t option) {
    return negotiation(command, option);
}

struct AnswerCase {
    const char* name;
    std::string server;
    std::string answers;
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, OnlyChangesWeDidNotAskForAreAnswered) {
    Rfc2217Protocol protocol;
    (void)protocol.hello();
    Rfc2217Protocol::Output out;
    protocol.feed(GetParam().server, out);
    EXPECT_EQ(out.answers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Answers,
    ::testing::Values(
        AnswerCase{"AgreementToOurRequests", n(kDo, 0) + n(kWill, 0) + n(kDo, 44), ""},
        AnswerCase{"RefusalOfOurRequest", n(kDont, 3) + n(kWont, 3), ""},
        // Agreed, then turned off and on again by the server: each change once.
        AnswerCase{"ChangesAfterAgreement",
                   n(kDo, 0) + n(kDont, 0) + n(kDont, 0) + n(kDo, 0) + n(kDo, 0),
                   n(kWont, 0) + n(kWill, 0)},
        AnswerCase{"UnsupportedRefusedOncePerSide",
                   n(kDo, 24) + n(kDo, 24) + n(kWill, 24) + n(kWill, 24) + n(kDo, 24),
                   n(kWont, 24) + n(kDont, 24)},
        AnswerCase{"UnsupportedTurnedOffNeedsNoAnswer", n(kDont, 24) + n(kWont, 1), ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace beamlink
