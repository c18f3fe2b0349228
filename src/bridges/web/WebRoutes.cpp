// The requests of the web face: the page and its assets, login and logout, the API for
// scripts, the metrics and the health check. Touches the sessions, the login bound, the
// answers that wait for a switch, and the log through the host.
#include <arpa/inet.h>

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <string>

#include "app/KestrionInterface.h"
#include "app/OutputForms.h"
#include "bridges/web/WebFace.h"
#include "bridges/web/WebListener.h"
#include "bridges/web/WebMetrics.h"
#include "bridges/web/WebTexts.h"
#include "platform/win32/Windows1252.h"

namespace {

using web::kRightsNone;
using web::kRightsRead;
using web::kRightsReadWrite;

// The API's answers to scripts, in the program's language.
constexpr const char* kNeedsLogin =
    "Anmeldung nötig: mit der Sitzung der Web-Seite oder mit HTTP Basic und einem der beiden "
    "Kennwörter.";
// The minute named here goes with the Retry-After of 60 that Refusal sends; change both together.
constexpr const char* kTooManyFailures =
    "Zu viele falsche Kennwörter von dieser IP; weitere Anmeldungen erst nach einer Minute.";
constexpr const char* kForeignOrigin = "Die Anfrage kommt von einer fremden Seite (Origin).";
constexpr const char* kReadOnly =
    "Schalten ist nur mit dem Kennwort für Lese- und Schreibzugriff erlaubt.";
constexpr const char* kBadLineBody = "Erwartet wird {\"on\": true} oder {\"on\": false}.";
constexpr const char* kBadLinesBody =
    "Erwartet wird ein Byte (\"129\"), {\"outputs\": 129} oder {\"0\": true, \"7\": false}.";
constexpr const char* kNoSuchLine = "Die Ausgabeleitungen sind 0 bis 7.";
constexpr const char* kSwitchNotSent =
    "Der Schaltbefehl hat das Kestrion-Interface nicht erreicht (siehe Meldungen).";
constexpr const char* kNotFound = "Nicht gefunden.";
constexpr const char* kMethodNotAllowed = "Diese Methode ist hier nicht erlaubt.";
// For a request to /ws that does not ask for an upgrade; real upgrades are handled before Route.
constexpr const char* kUpgradeNeeded = "Hier gibt es nur die Live-Verbindung über WebSocket.";
constexpr const char* kHealthy = "ok\n";
constexpr const char* kUnhealthy = "Das Kestrion-Interface antwortet nicht.\n";

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kJsonType = "application/json";

// Takes JSON that is already complete. no-store keeps caches from replaying an old state, or an
// old refusal after a login.
web::TResponse Json(int status, const std::string& json) {
  web::TResponse response;
  response.Status = status;
  response.ContentType = kJsonType;
  response.Body = QByteArray::fromStdString(json);
  response.Headers.push_back({"Cache-Control", "no-store"});
  return response;
}

// JsonString escapes the text, which some messages need: kBadLineBody holds quotes itself.
web::TResponse Error(int status, const char* text) {
  return Json(status, "{\"error\":" + web::JsonString(text) + "}");
}

web::TResponse Text(int status, const char* text) {
  web::TResponse response;
  response.Status = status;
  response.ContentType = "text/plain; charset=utf-8";
  response.Body = text;
  response.Headers.push_back({"Cache-Control", "no-store"});
  return response;
}

web::TResponse MethodNotAllowed(const char* allowed) {
  web::TResponse response = Error(405, kMethodNotAllowed);
  // HTTP requires a 405 to name the permitted methods in Allow.
  response.Headers.push_back({"Allow", allowed});
  return response;
}

web::TResponse SeeOther(const QByteArray& cookie) {
  web::TResponse response;
  // 303 makes the browser fetch / with GET after its POST, so reloading the page does not send the
  // password form again.
  response.Status = 303;
  response.Headers.push_back({"Location", "/"});
  response.Headers.push_back({"Cache-Control", "no-store"});
  response.Headers.push_back({"Set-Cookie", cookie});
  return response;
}

// The headers every page carries: it runs only its own scripts, in no frame of another site.
void AddPageHeaders(web::TResponse& response) {
  response.Headers.push_back({"Cache-Control", "no-store"});
  // Scripts have no directive of their own and fall back to default-src, so inline scripts do not
  // run; only styles may be inline. frame-ancestors, form-action and base-uri have no such
  // fallback and must be spelled out.
  response.Headers.push_back(
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
       "connect-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'"});
  // Says the same as frame-ancestors 'none', for browsers that know only this older header.
  response.Headers.push_back({"X-Frame-Options", "DENY"});
  // Not no-referrer: with it a browser sends "Origin: null" on the page's own forms.
  response.Headers.push_back({"Referrer-Policy", "same-origin"});
}

QByteArray MethodName(QHttpServerRequest::Method method) {
  switch (method) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    // Matches neither the get nor the post test in Route, so a known path answers it with 405.
    default:
      return "OTHER";
  }
}

bool IsUpgrade(const web::THeaders& headers) {
  // Connection may be a list such as "keep-alive, Upgrade", hence the search in it, while Upgrade
  // must be the one word. Both ignore case.
  return web::HeaderValue(headers, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
         web::HeaderValue(headers, "Connection").toLower().contains("upgrade");
}

// The LEDs as the page is first drawn; the script keeps them current.
QByteArray Leds(const char* kind, std::uint8_t bits, bool buttons) {
  QByteArray html;
  for (int line = 0; line < 8; ++line) {
    const QByteArray number = QByteArray::number(line);
    // Bit n stands for line n: 129 lights the LEDs 0 and 7.
    const QByteArray on = (bits >> line) & 1 ? "1" : "0";
    const QByteArray attributes = QByteArray("class=\"led ") + kind + "\" data-" + kind + "=\"" +
                                  number + "\" data-on=\"" + on + "\"";
    // The button form has the label of an output fixed in it, so it fits only that kind; the span
    // form picks its label by the first letter of kind.
    if (buttons) {
      html += "<button type=\"button\" " + attributes + " aria-pressed=\"" +
              (on == "1" ? "true" : "false") + "\" aria-label=\"Ausgang " + number +
              " schalten\"></button>";
    } else {
      html += "<span " + attributes + " role=\"img\" aria-label=\"" +
              (kind[0] == 'i' ? "Eingang " : "Ausgang ") + number + "\"></span>";
    }
  }
  return html;
}

// An invalid value leaves both the text and data-value empty, which the page can tell from a
// measured 0.
QByteArray Analog(char channel, std::uint8_t value, bool valid) {
  const QByteArray text = valid ? QByteArray::number(value) : QByteArray();
  return QByteArray("<output data-analog=\"") + channel + "\" data-value=\"" + text + "\">" + text +
         "</output>";
}

}  // namespace

// Entry point of each request. It returns true when the request is dealt with, or will be by
// Answer, and false to have Missing send the refusal. Plain requests go through Route, and the
// guard is told when the request is in and when its answer is out.
bool TWebFace::Handle(const QHttpServerRequest& http, QTcpSocket& socket) {
  TWebConnection* guard = TWebConnection::Of(&socket);
  // Without a guard there is no address to judge the request by, and a stopped face has nothing to
  // answer, so the connection is dropped without a response.
  if (guard == nullptr || !IsRunning()) {
    socket.abort();
    return true;
  }
  // The guard gives the address in host byte order, while DottedAddress wants network order, hence
  // the htonl. The plain number serves the login bound, the text the log.
  const TRequest request{http,
                         socket,
                         guard->Address(),
                         web::DottedAddress(htonl(guard->Address())),
                         socket.peerPort(),
                         MethodName(http.method()),
                         http.url().path()};
  const web::THeaders headers = http.headers();
  if (IsUpgrade(headers)) {
    if (request.Path == "/ws" && MayView(request)) {
      guard->Upgraded();
      return true;
    }
    // Keeps a more precise refusal if one is already set, and otherwise falls back to 404. Missing
    // picks it up.
    if (!refusal_) refusal_ = Error(404, kNotFound);
    return false;  // Qt HttpServer answers through Missing and closes
  }
  // Must come before Route: the host may finish a switch before Route returns, and Answer then
  // reports AnswerSent, which has to follow RequestDone.
  guard->RequestDone();
  std::optional<web::TResponse> response = Route(request);
  if (!response) return true;  // a switch: Answer follows
  // Route builds a HEAD answer like one to GET; the flag is what tells WriteResponse the
  // difference.
  if (request.Method == "HEAD") response->HeadOnly = true;
  if (web::HeaderValue(headers, "Connection").compare("close", Qt::CaseInsensitive) == 0) {
    response->Close = true;
  }
  web::WriteResponse(socket, *response);
  guard->AnswerSent();
  return true;
}

void TWebFace::Missing(const QHttpServerRequest&, QTcpSocket& socket) {
  web::TResponse response = refusal_.value_or(Error(404, kNotFound));
  // Cleared once used, since refusal_ belongs to the face and not to a connection; the next
  // unrelated request would otherwise get it.
  refusal_.reset();
  response.Close = true;
  web::WriteResponse(socket, response);
}

// Picks the answer by path first and method second, so a known path with a wrong method gives 405
// and an unknown one 404. An empty result comes only from Switch and means that the answer follows
// later.
std::optional<web::TResponse> TWebFace::Route(const TRequest& request) {
  const QString& path = request.Path;
  const bool get = request.Method == "GET" || request.Method == "HEAD";
  const bool post = request.Method == "POST";
  if (path == "/") return get ? Page(request) : MethodNotAllowed("GET, HEAD");
  if (path == "/login") return post ? Login(request) : MethodNotAllowed("POST");
  if (path == "/logout") return post ? Logout(request) : MethodNotAllowed("POST");
  if (path == "/healthz") {
    if (!get) return MethodNotAllowed("GET, HEAD");
    // Needs no login, so a monitor can ask without a password; the status code alone carries the
    // result.
    return host_->DeviceState().Available ? Text(200, kHealthy) : Text(503, kUnhealthy);
  }
  if (path == "/metrics") return get ? Metrics(request) : MethodNotAllowed("GET, HEAD");
  if (path == "/api/state" || path == "/api/clients") {
    if (!get) return MethodNotAllowed("GET, HEAD");
    const TAuth auth = Authenticate(request);
    // Rights below read cover both none and pending.
    if (auth.Rights < kRightsRead) return Refusal(request, auth);
    return Json(200, path == "/api/state" ? web::StateJson(host_->DeviceState())
                                          : web::ClientsJson(AllClients()));
  }
  if (path == "/api/outputs")
    return post ? Switch(request, std::nullopt) : MethodNotAllowed("POST");
  if (path.startsWith("/api/outputs/")) {
    // 13 is the length of "/api/outputs/", so "/api/outputs/7" leaves "7". A change of the path
    // needs a change here.
    const QString number = path.mid(13);
    bool ok = false;
    const int line = number.toInt(&ok);
    if (!ok || number.size() != 1 || line < 0 || line > 7) return Error(404, kNoSuchLine);
    return post ? Switch(request, line) : MethodNotAllowed("POST");
  }
  if (path == "/ws") return Error(426, kUpgradeNeeded);
  const QString name = path.mid(1);
  // The .html files are templates and must go through Page, which checks the session and fills the
  // placeholders. The other assets are served without a login, as the login page needs them too.
  if (!name.contains('/') && !name.endsWith(".html") && assets_.count(name) != 0) {
    return get ? Asset(request, name) : MethodNotAllowed("GET, HEAD");
  }
  return Error(404, kNotFound);
}

web::TResponse TWebFace::Asset(const TRequest& request, const QString& name) const {
  // The name must be in assets_, as Route has checked; at() throws otherwise.
  const TAsset& asset = assets_.at(name);
  const web::THeaders headers = request.Http.headers();
  web::TResponse response;
  // no-cache lets the browser keep a copy but makes it ask each time; with a matching ETag the
  // answer is a 304 without a body.
  response.Headers.push_back({"Cache-Control", "no-cache"});
  response.Headers.push_back({"ETag", asset.Tag});
  response.Headers.push_back({"X-Content-Type-Options", "nosniff"});
  if (web::HeaderValue(headers, "If-None-Match") == asset.Tag) {
    response.Status = 304;
    return response;
  }
  response.ContentType = asset.Type;
  if (!asset.Gzip.isEmpty()) {
    // Set for the uncompressed answer too, so that a shared cache keeps the two encodings apart.
    response.Headers.push_back({"Vary", "Accept-Encoding"});
    if (web::HeaderValue(headers, "Accept-Encoding").contains("gzip")) {
      response.Headers.push_back({"Content-Encoding", "gzip"});
      response.Body = asset.Gzip;
      return response;
    }
  }
  response.Body = asset.Body;
  return response;
}

web::TResponse TWebFace::Page(const TRequest& request) {
  const std::optional<QByteArray> token =
      web::CookieValue(web::HeaderValue(request.Http.headers(), "Cookie"), kSessionCookie);
  // Only the session cookie counts here, not HTTP Basic. Use also renews the session's idle time,
  // so loading the page keeps it alive; an unknown or expired token ends as kRightsNone and shows
  // the login.
  const std::uint8_t rights = token ? sessions_.Use(*token).value_or(kRightsNone) : kRightsNone;
  web::TResponse response;
  response.ContentType = "text/html; charset=utf-8";
  AddPageHeaders(response);
  if (rights < kRightsRead) {
    response.Body = assets_.at("login.html").Body;
    return response;
  }
  // Read once, so that all placeholders describe the same moment.
  const TDeviceState state = host_->DeviceState();
  // The outputs need only a connected link, while inputs and analog values must also be marked
  // valid.
  const bool open = state.Link == TDeviceLink::Connected;
  const bool inputsValid = web::InputsValid(state);
  const bool analogValid = web::AnalogValid(state);
  // A copy: the replacements detach it, and the template in assets_ keeps its placeholders for the
  // next request.
  QByteArray page = assets_.at("index.html").Body;
  // The outputs are drawn as buttons only for read and write access. That is mere display; Switch
  // checks the rights again for each command.
  page.replace("{{rights}}", web::RightsName(rights))
      .replace("{{link}}", web::LinkName(state.Link))
      .replace("{{available}}", state.Available ? "1" : "0")
      .replace("{{inputs-valid}}", inputsValid ? "1" : "0")
      .replace("{{inputs}}", Leds("input", inputsValid ? state.Inputs : 0, false))
      .replace("{{outputs}}", Leds("output", open ? state.Outputs : 0, rights == kRightsReadWrite))
      .replace("{{analog-a}}", Analog('a', state.AnalogA, analogValid))
      .replace("{{analog-b}}", Analog('b', state.AnalogB, analogValid));
  response.Body = page;
  return response;
}

// Checks in a fixed order: origin, login bound, password. A session is opened only after all
// three, and the answer is then a redirect with the cookie.
web::TResponse TWebFace::Login(const TRequest& request) {
  const web::THeaders headers = request.Http.headers();
  web::TResponse page;
  page.ContentType = "text/html; charset=utf-8";
  AddPageHeaders(page);
  // login.html carries its messages hidden, and this uncovers one by removing the hidden
  // attribute. The markup must match this text exactly, or the replacement finds nothing and the
  // page comes without a message.
  const auto withMessage = [&](int status, const QByteArray& which) {
    page.Status = status;
    page.Body = assets_.at("login.html").Body;
    page.Body.replace("data-login-error=\"" + which + "\" hidden",
                      "data-login-error=\"" + which + "\"");
    return page;
  };
  // Stands before the password check, so a form refused for its origin costs the address no
  // failure.
  if (!FromThisSite(headers)) {
    return Error(403, kForeignOrigin);
  }
  // Asked before the password is looked at: while the bound holds, even a right password is
  // refused.
  if (loginLimit_.Refuses(request.Address)) {
    LoginFailed(request, true);
    web::TResponse limited = withMessage(429, "limit");
    limited.Headers.push_back({"Retry-After", "60"});
    return limited;
  }
  const std::optional<std::string> password = web::FormField(request.Http.body(), "password");
  // The host judges passwords as Windows-1252 bytes. A text that cannot be converted gets no
  // rights and counts as a wrong password.
  const std::optional<std::string> bytes = win32::ToWindows1252(password.value_or(""));
  const std::uint8_t rights = bytes ? host_->JudgePassword(*bytes) : kRightsNone;
  if (rights < kRightsRead) {
    LoginFailed(request, false);
    return withMessage(401, "wrong");
  }
  // The session keeps the rights of this moment; later requests with the cookie do not judge the
  // password again.
  const QByteArray token = sessions_.Open(rights);
  host_->AddMessage(
      PeerText(request.AddressText, request.Port) +
          (rights == kRightsReadWrite ? texts::kWebLoggedInReadWrite : texts::kWebLoggedInRead),
      TSeverity::Info);
  // Without Max-Age: the browser forgets it when it ends; the server after SessionIdle.
  return SeeOther(QByteArray(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" +
                  (tls_ ? "; Secure" : ""));
}

// Login, Logout and Switch ask this first, as a browser may send their POST from a page of another
// site. tls_ goes in because an origin includes the scheme.
bool TWebFace::FromThisSite(const web::THeaders& headers) const {
  return web::SameSite(web::HeaderValue(headers, "Origin"), web::HeaderValue(headers, "Host"),
                       tls_);
}

web::TResponse TWebFace::Logout(const TRequest& request) {
  const web::THeaders headers = request.Http.headers();
  if (!FromThisSite(headers)) {
    return Error(403, kForeignOrigin);
  }
  const std::optional<QByteArray> token =
      web::CookieValue(web::HeaderValue(headers, "Cookie"), kSessionCookie);
  // Peek instead of Use, since a session about to end needs no renewal. An unknown or expired
  // token is no error: nothing is logged, and the cookie is still removed.
  if (token && sessions_.Peek(*token)) {
    CloseViewersOf(*token);
    sessions_.Close(*token);
    host_->AddMessage(PeerText(request.AddressText, request.Port) + texts::kWebLoggedOut,
                      TSeverity::Info);
  }
  // Max-Age=0 makes the browser delete the cookie. Name and Path must equal those set at login, or
  // it would keep the old one.
  return SeeOther(QByteArray(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                  (tls_ ? "; Secure" : ""));
}

web::TResponse TWebFace::Metrics(const TRequest& request) {
  // With MetricsOpen set, credentials are not even looked at, so a wrong password sent along
  // counts no failure.
  if (!options_.MetricsOpen) {
    const TAuth auth = Authenticate(request);
    if (auth.Rights < kRightsRead) return Refusal(request, auth);
  }
  web::TMetricsInput input;
  input.State = host_->DeviceState();
  input.ClientsByProtocol = ClientsByProtocol();
  // Only a pointer to the host's counters; MetricsText uses it before this method returns.
  input.Counters = &host_->Counters();
  input.Version = KESTRION_VERSION;
  web::TResponse response;
  response.ContentType = kMetricsType;
  response.Body = QByteArray::fromStdString(web::MetricsText(input));
  response.Headers.push_back({"Cache-Control", "no-store"});
  return response;
}

// Returns a response only when it refuses. Otherwise it notes the socket in pending_, hands the
// switch to the host and returns nothing; the host calls Done, and Answer writes the response.
// With line it expects a body for that line, without it one for several.
std::optional<web::TResponse> TWebFace::Switch(const TRequest& request, std::optional<int> line) {
  const web::THeaders headers = request.Http.headers();
  if (!FromThisSite(headers)) {
    return Error(403, kForeignOrigin);
  }
  const TAuth auth = Authenticate(request);
  if (auth.Rights < kRightsRead) return Refusal(request, auth);
  // A valid login without write access gets 403 and not 401, as asking for the same password again
  // would not help.
  if (auth.Rights != kRightsReadWrite) return Error(403, kReadOnly);
  const QByteArray body = request.Http.body();
  TOutputWish wish;
  if (line) {
    // A broken body gives a null document, whose object is empty, so reading "on" before the
    // isObject test does no harm. Exactly one member is allowed, which refuses misspelt extras.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue on = document.object().value("on");
    if (!document.isObject() || !on.isBool() || document.object().size() != 1) {
      return Error(400, kBadLineBody);
    }
    wish.Mask = static_cast<std::uint8_t>(1u << *line);
    wish.Values = on.toBool() ? wish.Mask : 0;
  } else {
    const std::optional<TOutputWish> parsed =
        ParseOutputWish(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!parsed) return Error(400, kBadLinesBody);
    wish = *parsed;
  }
  // Counts accepted commands only, after rights and body have passed, but whether or not the
  // device is reached.
  ++host_->Counters().Commands[kProtocol];
  // Each switch gets a new key, so a late answer cannot be taken for that of another request.
  const std::uint64_t key = nextKey_++;
  const bool close =
      web::HeaderValue(headers, "Connection").compare("close", Qt::CaseInsensitive) == 0;
  // Noted before SwitchOutputs, because Done may be called before that returns. QPointer turns
  // null when the socket is destroyed, and close is stored because the request is gone by the time
  // of the answer.
  pending_.emplace(key, std::make_pair(QPointer<QTcpSocket>(&request.Socket), close));
  TSwitchRequest switchRequest;
  switchRequest.Mask = wish.Mask;
  switchRequest.Values = wish.Values;
  switchRequest.Peer = PeerText(request.AddressText, request.Port);
  switchRequest.Protocol = kProtocol;
  // The host may call this after the face is gone. The weak pointer then no longer locks, and this
  // is not touched.
  switchRequest.Done = [this, key, alive = std::weak_ptr<int>(alive_)](bool sent) {
    if (alive.lock()) Answer(key, sent);
  };
  host_->SwitchOutputs(std::move(switchRequest));
  return std::nullopt;
}

void TWebFace::Answer(std::uint64_t key, bool sent) {
  const auto found = pending_.find(key);
  // Each key is answered once; a second call for it finds nothing.
  if (found == pending_.end()) return;
  const QPointer<QTcpSocket> socket = found->second.first;
  const bool close = found->second.second;
  // Socket and close flag are copied out first, as erasing invalidates found.
  pending_.erase(found);
  // The client has left; the switch itself is not undone.
  if (!socket) return;
  // The state is read now, not when the request came in.
  web::TResponse response =
      sent ? Json(200, web::StateJson(host_->DeviceState())) : Error(503, kSwitchNotSent);
  response.Close = close;
  web::WriteResponse(*socket, response);
  if (TWebConnection* guard = TWebConnection::Of(socket.data())) guard->AnswerSent();
}

// Tries the session cookie first, then HTTP Basic. Session is filled only for a cookie login,
// Offered says that a password header came, and Limited that it was not judged because of the
// bound. Basic opens no session, so its password is judged on every request.
TWebFace::TAuth TWebFace::Authenticate(const TRequest& request) {
  TAuth auth;
  const web::THeaders headers = request.Http.headers();
  const std::optional<QByteArray> token =
      web::CookieValue(web::HeaderValue(headers, "Cookie"), kSessionCookie);
  if (token) {
    // An expired or unknown cookie is no refusal yet; the Authorization header still gets its
    // chance.
    if (const std::optional<std::uint8_t> rights = sessions_.Use(*token)) {
      auth.Rights = *rights;
      auth.Session = *token;
      return auth;
    }
  }
  const QByteArray authorization = web::HeaderValue(headers, "Authorization");
  // A request without credentials is not a failed login and does not count against the address.
  if (authorization.isEmpty()) return auth;
  auth.Offered = true;
  if (loginLimit_.Refuses(request.Address)) {
    auth.Limited = true;
    LoginFailed(request, true);
    return auth;
  }
  const std::optional<std::string> password = web::BasicPassword(authorization);
  const std::optional<std::string> bytes =
      password ? win32::ToWindows1252(*password) : std::nullopt;
  auth.Rights = bytes ? host_->JudgePassword(*bytes) : kRightsNone;
  if (auth.Rights < kRightsRead) {
    // Brings anything below read down to one value, so callers never see pending.
    auth.Rights = kRightsNone;
    LoginFailed(request, false);
  }
  return auth;
}

void TWebFace::LoginFailed(const TRequest& request, bool limited) {
  // An attempt refused by the bound adds no failure; it can only lead to a log line.
  if (!limited) loginLimit_.Failed(request.Address);
  // repeated_ decides whether this address gets a line now, so a run of failures need not fill the
  // log.
  if (repeated_->Note(request.AddressText)) {
    host_->AddMessage(texts::kWebLoginRefusedPrefix + request.AddressText +
                          (limited ? texts::kWebLoginLimited : texts::kWebLoginWrongPassword),
                      TSeverity::Warning);
  }
}

// For callers that found the rights below read. 429 tells a script to wait, 401 to log in.
web::TResponse TWebFace::Refusal(const TRequest& request, const TAuth& auth) const {
  if (auth.Limited) {
    web::TResponse response = Error(429, kTooManyFailures);
    response.Headers.push_back({"Retry-After", "60"});
    return response;
  }
  web::TResponse response = Error(401, kNeedsLogin);
  // The page's own requests get no challenge: the browser would ask for a password in a
  // dialog of its own, where the page shows its login instead.
  if (web::HeaderValue(request.Http.headers(), "Sec-Fetch-Site") != "same-origin") {
    // The charset parameter asks the client to send name and password in UTF-8.
    response.Headers.push_back(
        {"WWW-Authenticate", "Basic realm=\"Kestrion-Server\", charset=\"UTF-8\""});
  }
  return response;
}

std::map<std::string, std::size_t> TWebFace::ClientsByProtocol() const {
  // For the web it counts the open live views, not sessions or API requests.
  std::map<std::string, std::size_t> counts{{kProtocol, viewers_.size()}};
  // Protocols without a peer stay in the map with their count of 0, so their series in the metrics
  // do not vanish.
  for (const char* protocol : {"tcp", "modbus", "mqtt"})
    counts[protocol] = host_->PeerCount(protocol);
  return counts;
}

// Joins three sources in a fixed order: the TCP clients from their events, the peers in peers_,
// and the live views.
std::vector<web::TClientEntry> TWebFace::AllClients() const {
  std::vector<web::TClientEntry> clients = clients_.Entries();
  for (const auto& [key, peer] : peers_) clients.push_back(peer);
  for (const auto& [key, viewer] : viewers_) clients.push_back(viewer->Entry);
  return clients;
}
