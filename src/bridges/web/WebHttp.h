// The small pieces of HTTP the web face needs beside Qt HttpServer's parser: a response as
// written on the wire, header and cookie lookup, HTTP Basic, form fields, the same-site rule
// for Origin. No sockets are owned here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>
#include <string>
#include <vector>

class QTcpSocket;

namespace web {

using THeaders = QList<QPair<QByteArray, QByteArray>>;

struct TResponse {
  int Status = 200;
  QByteArray ContentType;  // empty: no body type
  QByteArray Body;
  std::vector<std::pair<QByteArray, QByteArray>> Headers;  // beyond the length and the type
  bool HeadOnly = false;  // a HEAD request: the headers of the body, without it
  bool Close = false;     // the connection ends after this response
};

// "OK", "Not Found", ...: the reason phrase of a status the web face answers with.
const char* ReasonPhrase(int status);
// The bytes of the response on the wire, with Content-Length and, where Close, the
// Connection header.
QByteArray Serialized(const TResponse& response);
// Writes the response; where it closes the connection, the socket is ended once the bytes
// are out.
void WriteResponse(QTcpSocket& socket, const TResponse& response);

// The first value of a header, its name in any case; empty when absent.
QByteArray HeaderValue(const THeaders& headers, const QByteArray& name);
// The value of one cookie in a Cookie header; nothing when absent.
std::optional<QByteArray> CookieValue(const QByteArray& cookieHeader, const QByteArray& name);
// The password of an "Authorization: Basic ..." header (any user name); nothing for any
// other header or a malformed one. UTF-8, as browsers and curl send it.
std::optional<std::string> BasicPassword(const QByteArray& authorization);
// One field of an application/x-www-form-urlencoded body, decoded (UTF-8); nothing when
// absent.
std::optional<std::string> FormField(const QByteArray& body, const QByteArray& name);
// An Origin header names the site that serves the page when it is scheme://host of the
// request's Host header (the port included); an absent Origin counts as same-site (scripts).
bool SameSite(const QByteArray& origin, const QByteArray& host, bool tls);

}  // namespace web
