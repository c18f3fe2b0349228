// Logging in to the page: the form with either password, the session cookie and its ending
// (logout, idle time), the bound on failed logins per address by the form and by HTTP Basic,
// and their log lines by the rule for repeated lines, never with a password.
#include <gtest/gtest.h>

#include "WebFixture.h"

namespace webtest {
namespace {

// Each test starts the face, then talks to it with requests that each use a connection of their
// own, so a login lives on only in the cookie a test passes along. FormLogin yields the raw reply
// for checks of status, headers and page, while LoginCookie yields just the cookie to send back.
// StateStatus then tells whether the server still knows that session. Two tests shorten a limit
// before StartWeb, which takes the limits as it adds the face, and measure against that shorter
// time.
constexpr const char* kRefusedLine =
    "Eine Anmeldung an der Web-Seite von der IP 127.0.0.1 wurde abgelehnt: Das Kennwort "
    "entspricht keinem der beiden eingestellten Kennwörter.";

class TWebLoginTest : public TWebTest {
 protected:
  // The password goes into the body as it stands, so a caller must percent-encode what a form
  // would: "Falsch%21" stands for "Falsch!". Host and Origin name the same site, as for a page the
  // face itself served.
  THttpReply FormLogin(const std::string& password) {
    return Request(
        Post("/login", "password=" + password,
             {"Content-Type: application/x-www-form-urlencoded", Host(), "Origin: " + Origin()}));
  }
  // 200 while the session lives, 401 once it is gone. Asking counts as use and restarts the
  // session's idle time, so a test that waits for an end must not ask in between.
  int StateStatus(const std::string& cookie) {
    return Request(Get("/api/state", {"Cookie: " + cookie})).Status;
  }
};

TEST_F(TWebLoginTest, EitherPasswordOpensASessionWithItsRights) {
  StartWeb();
  const THttpReply login = FormLogin(kReadPassword);
  ASSERT_EQ(login.Status, 303) << login.Body;
  EXPECT_EQ(login.Header("location"), "/");
  const std::string cookie = login.Header("set-cookie");
  EXPECT_EQ(cookie.rfind("kestrion_session=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "no Secure over plain HTTP";
  // A Cookie header carries the name and value only, so the attributes from the first ';' on are
  // cut off.
  const std::string session = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(StateStatus(session), 200);
  // The session reads; switching needs the other password.
  EXPECT_EQ(Request(Post("/api/outputs/0", "{\"on\": true}", {"Cookie: " + session})).Status, 403);
  const std::string writer = LoginCookie(kReadWritePassword);
  EXPECT_EQ(Request(Post("/api/outputs/0", "{\"on\": true}", {"Cookie: " + writer})).Status, 200);
  // The count covers the whole test, so another request above that logs such a line changes it.
  EXPECT_EQ(CountLogStartingWith("Der Web-Client mit der IP 127.0.0.1"), 3) << LogText();
}

TEST_F(TWebLoginTest, AWrongPasswordShowsTheFormAgainAndIsLoggedWithoutIt) {
  StartWeb();
  const THttpReply login = FormLogin("Falsch%21");
  EXPECT_EQ(login.Status, 401);
  EXPECT_TRUE(login.Header("set-cookie").empty());
  // The '>' right after the attribute shows that no "hidden" follows: this message is visible,
  // while the one for the limit stays hidden.
  EXPECT_NE(login.Body.find("data-login-error=\"wrong\">"), std::string::npos);
  EXPECT_NE(login.Body.find("data-login-error=\"limit\" hidden"), std::string::npos);
  EXPECT_EQ(CountLog(kRefusedLine), 1) << LogText();
  // The part before the encoded sign is searched, so the password would be found both as sent and
  // as decoded.
  EXPECT_EQ(LogText().find("Falsch"), std::string::npos);
  const THttpReply page = Request(Get("/"));
  EXPECT_NE(page.Body.find("action=\"/login\""), std::string::npos) << "the login page";
}

TEST_F(TWebLoginTest, LogoutEndsTheSessionAndNeedsTheSameSite) {
  StartWeb();
  const std::string session = LoginCookie(kReadPassword);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Request(Post("/logout", "",
                         {"Cookie: " + session, Host(), "Origin: http://andere-seite.example"}))
                .Status,
            403);
  // The refused logout must leave the session as it was; without this check the 401 below could
  // stem from the first request.
  EXPECT_EQ(StateStatus(session), 200);
  const THttpReply logout =
      Request(Post("/logout", "", {"Cookie: " + session, Host(), "Origin: " + Origin()}));
  EXPECT_EQ(logout.Status, 303);
  // Max-Age=0 makes the browser drop its cookie; the two checks below show that the server has
  // forgotten the session too.
  EXPECT_NE(logout.Header("set-cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(StateStatus(session), 401);
  EXPECT_EQ(Face->SessionCount(), 0u);
}

TEST_F(TWebLoginTest, ASessionEndsAfterItsIdleTimeAndUseKeepsItAlive) {
  TWebLimits limits = TestLimits();
  limits.SessionIdle = std::chrono::milliseconds(600);
  StartWeb(limits);
  const std::string used = LoginCookie(kReadPassword);
  const std::string idle = LoginCookie(kReadPassword);
  // The loop lasts at least 4 x 250 = 1000 ms, longer than the 600 ms allowed. The used session
  // survives only because each request comes well inside that time; the idle one must not be asked
  // before the loop ends.
  for (int i = 0; i < 4; ++i) {
    loopback::PumpFor(std::chrono::milliseconds(250));
    EXPECT_EQ(StateStatus(used), 200) << i;
  }
  EXPECT_EQ(StateStatus(idle), 401);
  loopback::PumpFor(std::chrono::milliseconds(700));
  EXPECT_EQ(StateStatus(used), 401);
}

TEST_F(TWebLoginTest, FiveFailuresAMinuteThen429ForEveryLoginFromThatAddress) {
  TWebLimits limits = TestLimits();
  limits.LoginWindow = std::chrono::milliseconds(1500);
  StartWeb(limits);
  // Taken before the first failure, so the time measured from here is never shorter than the time
  // since that failure.
  const auto start = std::chrono::steady_clock::now();
  // By the form and by HTTP Basic alike.
  for (int i = 0; i < 5; ++i) {
    const THttpReply reply =
        i % 2 == 0 ? FormLogin("falsch") : Request(Get("/api/state", {Basic("falsch")}));
    EXPECT_EQ(reply.Status, 401) << i;
  }
  // Even the right password is refused now, and so is Basic on another path below: the bound holds
  // for the address, not for a password or a way in.
  const THttpReply right = FormLogin(kReadWritePassword);
  EXPECT_EQ(right.Status, 429);
  EXPECT_NE(right.Body.find("data-login-error=\"limit\">"), std::string::npos);
  EXPECT_EQ(Request(Get("/metrics", {Basic(kReadPassword)})).Status, 429);
  const bool withinWindow = std::chrono::steady_clock::now() - start < limits.LoginWindow;
  // The first line at once; the others in one line when the window ends.
  EXPECT_EQ(CountLog(kRefusedLine), 1) << LogText();
  // The prefix stops before the number, so the wait succeeds whatever the count; 4 s leaves room
  // for the 1.5 s window.
  EXPECT_TRUE(loopback::PumpUntil(
      [&] {
        return CountLogStartingWith("Von der IP 127.0.0.1 wurden in der letzten Minute ") == 1;
      },
      std::chrono::seconds(4)))
      << LogText();
  // Seven logins were refused: five wrong ones and two right ones over the bound. The first had
  // its own line, which leaves 6. On a slow machine the window may end in between and split the
  // count, so the number is checked only when all seven fell inside it.
  if (withinWindow) {
    EXPECT_EQ(CountLog("Von der IP 127.0.0.1 wurden in der letzten Minute 6 weitere Anmeldungen "
                       "an der Web-Seite abgelehnt."),
              1)
        << LogText();
  }
  // The window is over: the right password is taken again.
  EXPECT_TRUE(loopback::PumpUntil([&] { return FormLogin(kReadWritePassword).Status == 303; },
                                  std::chrono::seconds(4)));
}

}  // namespace
}  // namespace webtest
