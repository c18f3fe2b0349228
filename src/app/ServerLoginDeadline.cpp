// The login deadline: a client that has not ended its password in time is closed, so that
// connections nobody uses (a port scanner, a client that hangs) do not stay forever. Touches
// Clients (closing late ones), LoginTimer and LoginDeadline.
#include <stdexcept>
#include <string>

#include "app/Server.h"
#include "app/Texts.h"

namespace {

// Clients due within this of each other are closed by one walk, so that the walks stay few
// however many clients connect; a client goes this much late at most.
constexpr std::chrono::milliseconds kDeadlineGrain{100};

std::string SecondsText(std::chrono::seconds deadline) {
  return std::to_string(deadline.count()) +
         (deadline.count() == 1 ? texts::kLoginDeadlineOneSecond : texts::kLoginDeadlineSeconds);
}

}  // namespace

void TKestrionServer::SetLoginDeadline(std::chrono::seconds deadline) {
  if (deadline.count() < 1) throw std::invalid_argument("the login deadline is 1 s at least");
  LoginDeadline = deadline;
  // The waiting clients count from their connection under the new deadline.
  if (LoginTimer) LoginTimer->Cancel();
  for (const auto& client : Clients) {
    if (!client->Dropped && client->Rights == TClient::kRightsPending) {
      WatchLoginDeadline(*client);
      break;
    }
  }
}

void TKestrionServer::WatchLoginDeadline(const TClient& client) {
  // Made at the first accept; should that fail (no descriptor left), a later accept tries
  // again, and its walk closes whoever is overdue by then.
  if (!LoginTimer) {
    LoginTimer = std::make_unique<vcl::TDeadlineTimer>([this] { CloseLateLogins(); });
  }
  // Clients are accepted in the order of their deadlines: an armed timer is due first.
  if (LoginTimer->Armed()) return;
  LoginTimer->FireAt(client.AcceptedAt + LoginDeadline + kDeadlineGrain);
}

void TKestrionServer::CloseLateLogins() {
  const auto now = std::chrono::steady_clock::now();
  const TClient* next = nullptr;
  // Clients is in the order of acceptance, hence of deadlines: the walk ends at the first
  // client still collecting its password whose deadline lies ahead.
  for (const auto& entry : Clients) {
    TClient& client = *entry;
    if (client.Dropped || client.Rights != TClient::kRightsPending) continue;
    if (client.AcceptedAt + LoginDeadline > now) {
      next = &client;
      break;
    }
    EndClient(client, texts::kLoginDeadlineMissed + SecondsText(LoginDeadline));
  }
  if (next != nullptr) WatchLoginDeadline(*next);
  RemoveDroppedClients();
}
