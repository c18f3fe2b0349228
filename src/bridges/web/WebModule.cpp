// The entry of the web face's module, built into kestrion-web.so only (web_tests and the
// benchmarks link the face itself). Touches nothing but the face it makes.
#include "bridges/web/WebModule.h"

#include <type_traits>

#include "bridges/web/WebFace.h"

static_assert(std::is_same_v<decltype(&KestrionMakeWebFace), web::TModuleEntry>,
              "the entry as the programs call it");

extern "C" __attribute__((visibility("default"))) TBridge* KestrionMakeWebFace(
    const TWebOptions& options, TServerEvents* events) {
  return new TWebFace(options, events);
}
