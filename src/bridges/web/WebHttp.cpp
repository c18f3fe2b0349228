// Responses on the wire and the parsing of headers, cookies, HTTP Basic and form bodies.
// Touches only the socket a response is written to.
#include "bridges/web/WebHttp.h"

#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace web {

// A status missing here is still sent with its number, only with the phrase "Unknown"; add new
// codes here.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

QByteArray Serialized(const TResponse& response) {
  QByteArray bytes;
  // 256 bytes are an estimate for the status line and headers; a longer head only costs a
  // reallocation.
  bytes.reserve(256 + (response.HeadOnly ? 0 : response.Body.size()));
  bytes += "HTTP/1.1 " + QByteArray::number(response.Status) + ' ' + ReasonPhrase(response.Status) +
           "\r\n";
  if (!response.ContentType.isEmpty()) bytes += "Content-Type: " + response.ContentType + "\r\n";
  // Counts the body even when HeadOnly leaves it out, as a HEAD answer must state the length a GET
  // would have.
  bytes += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\n";
  for (const auto& [name, value] : response.Headers) bytes += name + ": " + value + "\r\n";
  if (response.Close) bytes += "Connection: close\r\n";
  bytes += "\r\n";
  if (!response.HeadOnly) bytes += response.Body;
  return bytes;
}

void WriteResponse(QTcpSocket& socket, const TResponse& response) {
  // An answer may come after the peer has gone; it is then dropped silently.
  if (socket.state() != QAbstractSocket::ConnectedState) return;
  socket.write(Serialized(response));
  // Qt closes only after the pending bytes are written, so the response is not cut short.
  if (response.Close) socket.disconnectFromHost();
}

// The first match wins. A missing header and an empty one look the same to the caller.
QByteArray HeaderValue(const THeaders& headers, const QByteArray& name) {
  for (const auto& header : headers) {
    if (header.first.compare(name, Qt::CaseInsensitive) == 0) return header.second.trimmed();
  }
  return {};
}

std::optional<QByteArray> CookieValue(const QByteArray& cookieHeader, const QByteArray& name) {
  for (const QByteArray& part : cookieHeader.split(';')) {
    const QByteArray pair = part.trimmed();
    const qsizetype equals = pair.indexOf('=');
    // Splits at the first equals sign, so "a=1; b=x=y" gives "x=y" for b. Cookie names are
    // compared with case, and a part without a name is skipped.
    if (equals > 0 && pair.left(equals).trimmed() == name) return pair.mid(equals + 1).trimmed();
  }
  return std::nullopt;
}

std::optional<std::string> BasicPassword(const QByteArray& authorization) {
  const QByteArray value = authorization.trimmed();
  // The scheme and its space are six characters. The value is trimmed, so a bare "Basic" has five
  // and is refused.
  if (value.size() < 6 || value.left(6).compare("Basic ", Qt::CaseInsensitive) != 0) {
    return std::nullopt;
  }
  // Strict decoding: one invalid character refuses the whole value instead of yielding a partly
  // decoded password.
  const auto decoded = QByteArray::fromBase64Encoding(value.mid(6).trimmed(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  const qsizetype colon = decoded.decoded.indexOf(':');
  if (colon < 0) return std::nullopt;
  // The user name is ignored. Only the first colon separates, so "user:pa:ss" gives "pa:ss".
  return decoded.decoded.mid(colon + 1).toStdString();
}

// Tells an absent field (nothing) from one without a value (an empty string). The first field of
// that name counts, and its name is compared undecoded.
std::optional<std::string> FormField(const QByteArray& body, const QByteArray& name) {
  for (const QByteArray& pair : body.split('&')) {
    const qsizetype equals = pair.indexOf('=');
    const QByteArray key = equals < 0 ? pair : pair.left(equals);
    if (key != name) continue;
    QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
    // Must precede the percent decoding: "a+b%2Bc" becomes "a b+c", while the other order would
    // turn the encoded plus into a space too.
    value.replace('+', ' ');
    return QByteArray::fromPercentEncoding(value).toStdString();
  }
  return std::nullopt;
}

// No Origin passes, as scripts send none; an Origin without a Host to compare does not. Scheme,
// host and port must all agree, so a plain page on the same host does not match a TLS one.
bool SameSite(const QByteArray& origin, const QByteArray& host, bool tls) {
  if (origin.isEmpty()) return true;
  if (host.isEmpty()) return false;
  return origin.compare((tls ? "https://" : "http://") + host, Qt::CaseInsensitive) == 0;
}

}  // namespace web
