// The web face as a module of its own (kestrion-web.so), which a program loads only when the
// options ask for a web page: without it, neither program maps Qt Network, Qt HttpServer, Qt
// WebSockets or what they need. Its one entry makes the face; what it uses of the core is the
// loading program's own, which both programs link and export for it.
#pragma once

#include "app/Bridge.h"
#include "app/ServerEvents.h"
#include "bridges/web/WebOptions.h"

namespace web {

inline constexpr const char* kModuleFile = "kestrion-web.so";
inline constexpr const char* kModuleEntry = "KestrionMakeWebFace";

// The entry's type: a TWebFace for options, made as TWebFace(options, events) makes it, owned
// by the caller.
using TModuleEntry = TBridge* (*)(const TWebOptions& options, TServerEvents* events);

}  // namespace web

extern "C" TBridge* KestrionMakeWebFace(const TWebOptions& options, TServerEvents* events);
