// The API for scripts and the page as served, in the real server with the simulated device:
// the state and the clients as JSON, switches in every form that reach the device and the
// TCP readers, who may switch and from where, the health check, the assets built in.
#include <gtest/gtest.h>

#include <zlib.h>

#include "WebFixture.h"
#include "bridges/web/WebRecords.h"
#include "protocol/WireProtocol.h"

namespace webtest {
namespace {

// Runs each test against a started server with the web face on a free port, sending whole HTTP
// requests and checking both the reply and what it caused. Set-up starts the face once the base
// fixture is ready; after that every Request opens a connection of its own, so login state travels
// only in the headers given. A switch shows up in several places at different times: the HTTP
// reply, the record a TCP reader gets, the simulated device, the log and the counters. What may
// lag behind the reply is awaited with PumpUntil, which keeps the event loop running meanwhile.
class TWebApiTest : public TWebTest {
 protected:
  // The base goes first because StartWeb adds the face to Server and then starts it.
  void SetUp() override {
    TWebTest::SetUp();
    StartWeb();
  }

  // A switch by a script with HTTP Basic and the read/write password, without Origin.
  THttpReply Switch(const std::string& path, const std::string& body,
                    const std::string& password = kReadWritePassword,
                    std::vector<std::string> headers = {}) {
    // The list is a copy, so the login and content type are added without touching the caller's
    // headers.
    headers.push_back(Basic(password));
    headers.push_back("Content-Type: application/json");
    return Request(Post(path, body, headers));
  }
};

TEST_F(TWebApiTest, TheStateIsTheMqttBridgesJsonWithAvailability) {
  Device->SetInputs(0x05);
  Device->SetAnalog(0, 128);
  Device->SetAnalog(1, 255);
  // The poll comes before the request, so that the reply can hold the device's new values rather
  // than those from the start.
  Poll();
  const THttpReply reply = Request(Get("/api/state", {Basic(kReadPassword)}));
  ASSERT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_EQ(reply.Header("content-type"), "application/json");
  EXPECT_EQ(reply.Body,
            "{\"inputs\":5,\"outputs\":0,\"analog_a\":128,\"analog_b\":255,\"available\":true}");
}

TEST_F(TWebApiTest, ASwitchReachesTheDeviceAndATcpReaderAndIsCounted) {
  // The reader logs in before the switch, since it is to receive the record which that switch
  // causes.
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  const THttpReply reply = Switch("/api/outputs/3", "{\"on\": true}");
  ASSERT_EQ(reply.Status, 200) << reply.Body << LogText();
  EXPECT_EQ(reply.Body.find("\"outputs\":8,"), reply.Body.find("\"outputs\":")) << reply.Body;
  const loopback::TBytes record = reader->Read(protocol::kRecordSize);
  ASSERT_EQ(record.size(), protocol::kRecordSize);
  EXPECT_EQ(record[1], 0x08);
  // The reply may come before the device has carried out the switch, so its outputs are awaited
  // instead of read once.
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x08; }));
  EXPECT_EQ(CountLogStartingWith("Der Web-Client mit der IP 127.0.0.1 und dem Port "), 1)
      << LogText();
  EXPECT_NE(LogText().find("hat das Einschalten der Ausgabeleitung 3 veranlasst."),
            std::string::npos);
  EXPECT_EQ(Server->Counters().Commands["web"], 1u);
  EXPECT_EQ(Server->Counters().Switches["web"], 1u);
}

TEST_F(TWebApiTest, SeveralLinesSwitchInEachFormOfTheSharedParser) {
  struct TCase {
    const char* Body;
    std::uint8_t Before;
    std::uint8_t After;
  };
  const TCase cases[] = {
      {"129", 0x00, 0x81},
      {"{\"outputs\": 66}", 0x81, 0x42},
      {"{\"0\": true, \"6\": false}", 0x42, 0x03},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Body);
    // Awaiting the earlier state first makes sure that the change seen below comes from this
    // request.
    ASSERT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == test.Before; }));
    const THttpReply reply = Switch("/api/outputs", test.Body);
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == test.After; }))
        << int(Device->Outputs());
  }
}

TEST_F(TWebApiTest, WhoMaySwitchAndWhatIsRefused) {
  struct TCase {
    const char* Name;
    std::string Path;
    std::string Body;
    std::vector<std::string> Headers;
    int Status;
  };
  const std::string foreign = "Origin: http://andere-seite.example";
  // The rows part 401, where no valid password came, from 403, where the password is valid but its
  // rights or the Origin do not allow the switch. With the read/write password, a bad path gives
  // 404 and a bad body 400; 256 is the first number that no longer fits eight lines.
  const TCase cases[] = {
      {"no login", "/api/outputs/1", "{\"on\": true}", {}, 401},
      {"a wrong password", "/api/outputs/1", "{\"on\": true}", {Basic("falsch")}, 401},
      {"the read password", "/api/outputs/1", "{\"on\": true}", {Basic(kReadPassword)}, 403},
      {"a foreign Origin",
       "/api/outputs/1",
       "{\"on\": true}",
       {Basic(kReadWritePassword), foreign},
       403},
      {"a line beyond 7", "/api/outputs/8", "{\"on\": true}", {Basic(kReadWritePassword)}, 404},
      {"no JSON", "/api/outputs/1", "an", {Basic(kReadWritePassword)}, 400},
      {"no bool", "/api/outputs/1", "{\"on\": 1}", {Basic(kReadWritePassword)}, 400},
      {"a byte too big", "/api/outputs", "256", {Basic(kReadWritePassword)}, 400},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const THttpReply reply = Request(Post(test.Path, test.Body, test.Headers));
    EXPECT_EQ(reply.Status, test.Status) << reply.Body;
    // A 401 must also name the Basic scheme, which is how an HTTP client learns the way to log in.
    if (test.Status == 401) {
      EXPECT_NE(reply.Header("www-authenticate").find("Basic"), std::string::npos);
    }
  }
  // A refused switch that got through all the same would need a moment to reach the device;
  // without this wait the check for 0 could pass too early.
  loopback::PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(Device->Outputs(), 0);
  EXPECT_EQ(LogText().find("falsch"), std::string::npos) << "a password in the log";
  // The page's own Origin is as good as none.
  const THttpReply same = Request(Post("/api/outputs/1", "{\"on\": true}",
                                       {Basic(kReadWritePassword), Host(), "Origin: " + Origin()}));
  EXPECT_EQ(same.Status, 200) << same.Body;
}

TEST_F(TWebApiTest, TheHealthCheckFailsWhileTheDeviceIsSilent) {
  Device->SetSilent(true);
  Device->SetInputs(0x01);
  // The server notices the silence only after a while, so the health check is asked once the state
  // has turned unavailable.
  EXPECT_TRUE(loopback::PumpUntil([&] { return !Server->DeviceState().Available; },
                                  std::chrono::seconds(4)));
  const THttpReply reply = Request(Get("/healthz"));
  EXPECT_EQ(reply.Status, 503);
  EXPECT_EQ(reply.Body, "Das Kestrion-Interface antwortet nicht.\n");
}

TEST_F(TWebApiTest, ASwitchThatCannotReachTheDeviceAnswers503) {
  Device->HangUp();
  // Waiting until the server knows of the loss makes the switch meet a device already marked as
  // away, not a connection just breaking.
  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->IsDeviceAway(); }, std::chrono::seconds(4)))
      << LogText();
  const THttpReply reply = Switch("/api/outputs/2", "{\"on\": true}");
  EXPECT_EQ(reply.Status, 503) << reply.Body;
  EXPECT_NE(reply.Body.find("nicht erreicht"), std::string::npos) << reply.Body;
}

TEST_F(TWebApiTest, TheHealthCheckNeedsNoLogin) {
  const THttpReply reply = Request(Get("/healthz"));
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "ok\n");
}

TEST_F(TWebApiTest, TheClientsListTheTcpReadersWithTheirRights) {
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(reader && writer);
  const THttpReply reply = Request(Get("/api/clients", {Basic(kReadPassword)}));
  ASSERT_EQ(reply.Status, 200);
  for (const auto& [client, rights] :
       {std::pair{reader.get(), std::uint8_t{2}}, std::pair{writer.get(), std::uint8_t{3}}}) {
    // ClientJson builds the expected entry, so this checks ports and rights and leaves the
    // spelling of the JSON to that function.
    const std::string entry = web::ClientJson({"tcp", "127.0.0.1", client->LocalPort(), rights});
    EXPECT_NE(reply.Body.find(entry), std::string::npos) << reply.Body << "\n" << entry;
  }
  reader.reset();
  // The server learns of the closed reader with a delay, so the list is fetched anew until the
  // entry is gone. The closing quote in the pattern keeps a longer word beginning with read from
  // matching.
  EXPECT_TRUE(loopback::PumpUntil([&] {
    return Request(Get("/api/clients", {Basic(kReadPassword)})).Body.find("\"read\"") ==
           std::string::npos;
  }));
}

TEST_F(TWebApiTest, ThePageShowsSwitchButtonsOnlyForTheReadWritePassword) {
  struct TCase {
    const char* Password;
    std::size_t Buttons;
  };
  for (const TCase test : {TCase{kReadPassword, 0}, TCase{kReadWritePassword, 8}}) {
    SCOPED_TRACE(test.Password);
    const std::string cookie = LoginCookie(test.Password);
    ASSERT_FALSE(cookie.empty()) << LogText();
    const THttpReply page = Request(Get("/", {"Cookie: " + cookie}));
    ASSERT_EQ(page.Status, 200);
    std::size_t buttons = 0;
    // Counts the opening tags; searching on from at + 1 keeps the same match from being found
    // twice.
    for (std::size_t at = page.Body.find("<button type=\"button\" class=\"led output\"");
         at != std::string::npos;
         at = page.Body.find("<button type=\"button\" class=\"led output\"", at + 1)) {
      ++buttons;
    }
    EXPECT_EQ(buttons, test.Buttons);
    // Both passwords must see the state of all eight inputs and outputs; only the buttons depend
    // on the rights.
    for (int line = 0; line < 8; ++line) {
      EXPECT_NE(page.Body.find("data-input=\"" + std::to_string(line) + "\" data-on=\"0\""),
                std::string::npos);
      EXPECT_NE(page.Body.find("data-output=\"" + std::to_string(line) + "\" data-on=\"0\""),
                std::string::npos);
    }
    EXPECT_NE(page.Body.find("data-analog=\"a\" data-value=\"0\""), std::string::npos);
    // Position 0 means that the policy begins with this directive, not merely that it contains it.
    EXPECT_EQ(page.Header("content-security-policy").find("default-src 'self'"), 0u);
  }
}

TEST_F(TWebApiTest, AssetsAreBuiltInCompressedAndRevalidated) {
  for (const char* name : {"/app.js", "/style.css", "/uPlot.iife.min.js", "/uPlot.min.css"}) {
    SCOPED_TRACE(name);
    const THttpReply plain = Request(Get(name));
    ASSERT_EQ(plain.Status, 200);
    const THttpReply packed = Request(Get(name, {"Accept-Encoding: gzip, deflate"}));
    ASSERT_EQ(packed.Status, 200);
    EXPECT_EQ(packed.Header("content-encoding"), "gzip");
    EXPECT_LT(packed.Body.size(), plain.Body.size());
    // The gzip form holds exactly the plain one.
    std::string unpacked(plain.Body.size() + 1, '\0');
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    ASSERT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.Body.data()));
    stream.avail_in = static_cast<uInt>(packed.Body.size());
    stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
    // The output has one byte to spare: content one byte too long still unpacks and then differs
    // in the comparison, and anything longer does not reach Z_STREAM_END.
    stream.avail_out = static_cast<uInt>(unpacked.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    unpacked.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_EQ(unpacked, plain.Body);
    // The tag of the plain reply is sent back, so an unchanged asset is answered with 304.
    const THttpReply again = Request(Get(name, {"If-None-Match: " + plain.Header("etag")}));
    EXPECT_EQ(again.Status, 304);
  }
  for (const char* name : {"/led-green-on.png", "/led-red-off.png", "/led-gray.png"}) {
    const THttpReply picture = Request(Get(name));
    EXPECT_EQ(picture.Status, 200) << name;
    // A PNG file starts with one non-text byte followed by these three letters.
    EXPECT_EQ(picture.Body.substr(1, 3), "PNG") << name;
  }
  // The page is served at / alone, not under a file name as well.
  EXPECT_EQ(Request(Get("/index.html")).Status, 404);
  EXPECT_EQ(Request(Get("/nichts")).Status, 404);
}

TEST_F(TWebApiTest, MetricsNeedALoginUnlessOpened) {
  EXPECT_EQ(Request(Get("/metrics")).Status, 401);
  const THttpReply reply = Request(Get("/metrics", {Basic(kReadPassword)}));
  ASSERT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  // The line breaks on both sides pin a whole sample line, so neither a comment line nor a value
  // such as 10 matches.
  EXPECT_NE(reply.Body.find("\nkestrion_device_up 1\n"), std::string::npos) << reply.Body;
  EXPECT_NE(reply.Body.find("kestrion_build_info{version=\"1.1.0\"} 1"), std::string::npos);
}

// Derives from TWebTest directly, because TWebApiTest would already have started the face with
// default options.
class TOpenMetricsTest : public TWebTest {};

TEST_F(TOpenMetricsTest, MetricsOpenNeedNoLogin) {
  TWebOptions options;
  options.MetricsOpen = true;
  StartWeb(TestLimits(), options);
  EXPECT_EQ(Request(Get("/metrics")).Status, 200);
  // Opening the metrics must not open the rest: the state still asks for a login.
  EXPECT_EQ(Request(Get("/api/state")).Status, 401);
}

}  // namespace
}  // namespace webtest
