// SPDX-License-Identifier: MIT
// The web port over the real window's station against the simulated beam unit: the status it
// serves is the station's, a selection through the API is the click (same records, the same
// selection in the window), a failed opening is a 502 with the selection moved, none gets past
// the port settings dialog, and the log's tail is the exchange log's. Also where the token
// comes from.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <variant>

#include "../web/WebTestSupport.h"
#include "ComSetupFrm.h"
#include "OnModal.h"
#include "RotatorFixture.h"
#include "StationControl.h"
#include "StationWeb.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace beamlink {
namespace {

using web::testing::exchange;
using web::testing::request;
using web::testing::Response;
using web::testing::serving;

class WebPortOnTheWindow : public WindowAgainstSimulator {
protected:
    void SetUp() override {
        WindowAgainstSimulator::SetUp();
        web::WebServerConfig config;
        config.endpoint.port = 0;
        ASSERT_EQ(stationWeb.start(config), std::nullopt);
        port = stationWeb.server()->port();
    }

    Response ask(const std::string& method, const std::string& target,
                 const std::string& body = {}) {
        const std::string bytes =
            request(method, target, {"Host: 127.0.0.1:" + std::to_string(port)}, body);
        return serving([&] { return exchange(port, bytes); });
    }

    StationWeb stationWeb{engine};
    quint16 port = 0;
};

TEST_F(WebPortOnTheWindow, ServesTheStationsStatus) {
    EXPECT_EQ(stationWeb.status().link, web::WebLink::Closed);
    EXPECT_FALSE(stationWeb.status().antenna);
    connectWith(kSendData);
    sim.setCts(true);
    EXPECT_EQ(receive(1), kPosition);
    sim.sendText("A 43.1 1.0 0\r");
    ASSERT_TRUE(waitForLabel("Label6", QStringLiteral(" 43.1")));

    const web::WebStatus s = stationWeb.status();
    EXPECT_EQ(s.mode, web::WebMode::Data);
    EXPECT_FALSE(s.timePending);
    EXPECT_EQ(s.link, web::WebLink::Open);
    EXPECT_TRUE(s.cts);
    EXPECT_EQ(s.port, sim.url());
    EXPECT_EQ(s.sent, (web::WebPosition{43.2, 1.01}));
    ASSERT_TRUE(s.antenna);
    EXPECT_EQ(s.antenna->position, (web::WebPosition{43.1, 1.0}));
    EXPECT_LT(std::chrono::system_clock::now() - s.antenna->at, std::chrono::seconds(5));
    EXPECT_EQ(s.records, 1u);
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_FALSE(s.rotator);
    EXPECT_EQ(s.statusText, engine.statusText());

    const Response answer = ask("GET", "/api/status");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, web::toJson(stationWeb.status()));
}

TEST_F(WebPortOnTheWindow, ASelectionIsTheClick) {
    connectWith(kSendData);
    sim.setCts(true);
    EXPECT_EQ(receive(1), kPosition);

    // From this machine without Origin, as curl sends it.
    Response answer = ask("POST", "/api/mode", R"({"mode": "control"})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find(R"("mode":"control")"), std::string::npos) << answer.body;
    EXPECT_EQ(group->ItemIndex(), kSendDataAndControl);
    pulseCts();
    EXPECT_EQ(receive(2), std::string(kStart) + kPosition);

    // The entry already selected: nothing changes, no start-control record is added.
    answer = ask("POST", "/api/mode", R"({"mode": "control"})");
    EXPECT_EQ(answer.status, 200);
    pulseCts();
    EXPECT_EQ(receive(1), kPosition);
    EXPECT_EQ(receiveNothing(), "");

    // "Update COM info" stays in the window.
    EXPECT_EQ(ask("POST", "/api/mode", R"({"mode": "com"})").status, 400);
    EXPECT_EQ(group->ItemIndex(), kSendDataAndControl);

    answer = ask("POST", "/api/mode", R"({"mode": "none"})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(group->ItemIndex(), kNoExternalUnit);
    EXPECT_EQ(stationWeb.status().link, web::WebLink::Closed);
}

TEST_F(WebPortOnTheWindow, AFailedOpeningIs502AndTheSelectionHasMoved) {
    // A port nobody serves.
    engine.comPort().setPort("rfc2217://127.0.0.1:1");
    const Response answer = ask("POST", "/api/mode", R"({"mode": "data"})");
    EXPECT_EQ(answer.status, 502);
    EXPECT_NE(answer.body.find(R"("error":)"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(R"("mode":"data")"), std::string::npos) << answer.body;
    EXPECT_EQ(group->ItemIndex(), kSendData);
    EXPECT_EQ(engine.ItemIndex(), kSendData);
}

// While "Update COM info" shows its dialog no click gets to the radio group; nor does the page,
// whose selection the action would undo when the dialog closes.
TEST_F(WebPortOnTheWindow, WhileThePortSettingsDialogIsOpenASelectionIs409) {
    testing::TempDir dir;
    testing::ScopedChdir cwd(dir.path());
    Response during("");
    testing::OnModal<TComSetupFrm> dialog([&](TComSetupFrm* d) {
        during = ask("POST", "/api/mode", R"({"mode": "data"})");
        d->reject();
    });
    click(kUpdateComInfo);
    ASSERT_TRUE(dialog.ran());
    EXPECT_EQ(during.status, 409);
    EXPECT_NE(during.body.find("dialog"), std::string::npos) << during.body;
    EXPECT_EQ(group->ItemIndex(), kNoExternalUnit);
    EXPECT_FALSE(engine.comPort().Connected());
    EXPECT_EQ(ask("POST", "/api/mode", R"({"mode": "data"})").status, 200);
    EXPECT_EQ(group->ItemIndex(), kSendData);
}

TEST_F(WebPortOnTheWindow, TheLogsTailIsTheExchangeLogs) {
    EXPECT_EQ(stationWeb.logTail(10), std::nullopt);
    EXPECT_EQ(ask("GET", "/api/log?lines=5").status, 404);

    testing::TempDir dir;
    CommandLineOptions settings;
    settings.log = dir.file("exchange.csv");
    testing::writeText(*settings.log, "first\nsecond\nthird\n");
    form.station().setConfigPath(dir.file("beamlink.conf"));
    ASSERT_EQ(form.station().apply(settings), "");
    EXPECT_EQ(stationWeb.logTail(2), (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(stationWeb.logTail(10), (std::vector<std::string>{"first", "second", "third"}));
    const Response answer = ask("GET", "/api/log?lines=1");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "third\n");
}

using WebPortWithRotator = RotatorAgainstWindow;

// The rotator's clients and the time of the last command, held still between commands: a
// status that changed text at every look would be an event for every stream each time.
TEST_F(WebPortWithRotator, ShowsItsClientsAndTheLastCommandsTime) {
    StationWeb stationWeb{engine};
    ASSERT_TRUE(stationWeb.status().rotator);
    EXPECT_EQ(stationWeb.status().rotator, (web::WebRotator{0, std::nullopt}));

    const auto client = connectRaw();
    EXPECT_EQ(ask(*client, "P 120.5 30.25\n", 1), "RPRT 0\n");
    const web::WebStatus first = stationWeb.status();
    ASSERT_TRUE(first.rotator);
    EXPECT_EQ(first.rotator->clients, 1);
    ASSERT_TRUE(first.rotator->lastCommand);
    EXPECT_LT(std::chrono::system_clock::now() - *first.rotator->lastCommand,
              std::chrono::seconds(5));
    QTest::qWait(20);
    EXPECT_EQ(stationWeb.status().rotator, first.rotator);
    EXPECT_EQ(first.sent, (web::WebPosition{120.5, 30.25}));
    // The source's line on the status line is not a warning.
    EXPECT_TRUE(first.warnings.empty()) << first.warnings.front();
}

void writeToken(const std::string& path, const std::string& text, mode_t mode) {
    testing::writeText(path, text);
    ::chmod(path.c_str(), mode);
}

// The token: the file given, else systemd's credential; beyond loopback one is needed.
TEST(WebServerConfigFromSettings, TakesTheTokenFromTheFileOrTheCredential) {
    testing::TempDir dir;
    const std::string token = "abcdefghijklmnop0123";
    writeToken(dir.file("web-token"), token + "\n", 0600);
    writeToken(dir.file("open-token"), token + "\n", 0644);
    writeToken(dir.file("given"), "given-token-0123456789\n", 0600);

    WebSettings settings;
    settings.endpoint = web::WebEndpoint{"0.0.0.0", 8080, false};
    settings.hostNames = {"mast"};

    auto config = webServerConfig(settings, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(config));
    EXPECT_NE(std::get<std::string>(config).find("needs a token"), std::string::npos);

    config = webServerConfig(settings, dir.path().string());
    ASSERT_TRUE(std::holds_alternative<web::WebServerConfig>(config));
    EXPECT_EQ(std::get<web::WebServerConfig>(config).token, token);
    EXPECT_EQ(std::get<web::WebServerConfig>(config).hostNames, settings.hostNames);

    // A file given wins over the credential.
    settings.tokenFile = dir.file("given");
    config = webServerConfig(settings, dir.path().string());
    ASSERT_TRUE(std::holds_alternative<web::WebServerConfig>(config));
    EXPECT_EQ(std::get<web::WebServerConfig>(config).token, "given-token-0123456789");

    // A file others can read is refused, on loopback too.
    settings.tokenFile = dir.file("open-token");
    settings.endpoint = web::WebEndpoint{};
    settings.endpoint->port = 8080;
    config = webServerConfig(settings, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(config));
    EXPECT_TRUE(std::get<std::string>(config).starts_with("web port 127.0.0.1:8080: "))
        << std::get<std::string>(config);

    // Loopback needs none; a credential folder without the file gives none.
    settings.tokenFile.reset();
    testing::TempDir empty;
    config = webServerConfig(settings, empty.path().string());
    ASSERT_TRUE(std::holds_alternative<web::WebServerConfig>(config));
    EXPECT_FALSE(std::get<web::WebServerConfig>(config).token);
}

}  // namespace
}  // namespace beamlink
