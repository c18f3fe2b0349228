// TWinSockTest: the socket layer started for one test, with a window that records every
// notification, a listener on 127.0.0.1 and raw POSIX clients (loopback::TLoopbackClient).
// Touches the test's own sockets and its record of notifications.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "LoopbackClient.h"
#include "WinSockTesting.h"
#include "platform/winsock/WinSock.h"

struct TNote {
  winsock::SOCKET Socket;
  long Event;
  int Error;  // the high word of lParam
};

class TWinSockTest : public ::testing::Test {
 protected:
  static constexpr vcl::UINT kSocketMessage = vcl::WM_USER;
  static constexpr long kClientEvents = winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE;
  static constexpr std::chrono::milliseconds kQuietTime{200};  // to show that nothing comes

  void SetUp() override {
    winsock::WSADATA data{};
    ASSERT_EQ(winsock::WSAStartup(winsock::MakeWord(1, 1), &data), 0);
    Window = vcl::RegisterMessageTarget([this](vcl::TMessage& message) {
      if (message.Msg != kSocketMessage) return;
      const TNote note{static_cast<winsock::SOCKET>(message.WParam), vcl::LoWord(message.LParam),
                       vcl::HiWord(message.LParam)};
      Notes.push_back(note);
      if (OnNote) OnNote(note);
    });
  }

  void TearDown() override {
    vcl::UnregisterMessageTarget(Window);
    EXPECT_EQ(winsock::WSACleanup(), 0);
  }

  // A socket listening on 127.0.0.1 (its port in Port), selected for events.
  winsock::SOCKET Listen(long events = winsock::FD_ACCEPT, int backlog = 5) {
    using namespace winsock;
    for (int attempt = 0; attempt < 20; ++attempt) {
      const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      EXPECT_NE(s, INVALID_SOCKET);
      EXPECT_EQ(WSAAsyncSelect(s, Window, kSocketMessage, events), 0);
      Port = loopback::FreeServerPort();
      if (Bind(s, Port) == 0 && listen(s, backlog) == 0) return s;
      closesocket(s);
    }
    ADD_FAILURE() << "no port to listen on";
    return INVALID_SOCKET;
  }

  static int Bind(winsock::SOCKET s, std::uint16_t port, std::uint32_t address = 0x7F000001) {
    using namespace winsock;
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = htons(port);
    name.sin_addr.s_addr = htonl(address);
    return bind(s, reinterpret_cast<const sockaddr*>(&name), sizeof name);
  }

  // Connects client, takes the FD_ACCEPT, accepts and selects the client events.
  winsock::SOCKET AcceptClient(winsock::SOCKET listener, loopback::TLoopbackClient& client,
                               int receiveBuffer = 0) {
    using namespace winsock;
    const int accepts = Count(listener, FD_ACCEPT);
    if (!client.Connect(Port, receiveBuffer)) {
      ADD_FAILURE() << "the client did not connect";
      return INVALID_SOCKET;
    }
    if (!WaitFor(listener, FD_ACCEPT, accepts + 1)) {
      ADD_FAILURE() << "no FD_ACCEPT for the client";
      return INVALID_SOCKET;
    }
    const SOCKET s = accept(listener, nullptr, nullptr);
    EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    EXPECT_EQ(WSAAsyncSelect(s, Window, kSocketMessage, kClientEvents), 0);
    return s;
  }

  int Count(winsock::SOCKET s, long event) const {
    return static_cast<int>(std::count_if(Notes.begin(), Notes.end(), [&](const TNote& note) {
      return note.Socket == s && note.Event == event;
    }));
  }

  int CountFor(winsock::SOCKET s) const {
    return static_cast<int>(std::count_if(Notes.begin(), Notes.end(),
                                          [&](const TNote& note) { return note.Socket == s; }));
  }

  // Pumps until s has had count notifications of event; false at the deadline.
  bool WaitFor(winsock::SOCKET s, long event, int count = 1) {
    return loopback::PumpUntil([&] { return Count(s, event) >= count; });
  }

  std::vector<TNote> Notes;
  std::function<void(const TNote&)> OnNote;  // runs on each notification, after recording
  vcl::HWND Window = 0;
  std::uint16_t Port = 0;
};
