// The WSA error state of the stand-in: the one errno -> WSA code translation and the calling
// thread's last error. Touches only the thread's last-error value.
#pragma once

namespace winsock::detail {

// The WSA code for an errno value of a socket call; an errno without a WSA counterpart gives
// WSAENETDOWN ("the network subsystem has failed"), never 0.
int WSAErrorFromErrno(int error);

// Sets the calling thread's last error to the translation of error; always yields
// SOCKET_ERROR so that a failing call can end with `return FailWithErrno(errno);`.
int FailWithErrno(int error);
// Sets the calling thread's last error to code; always yields SOCKET_ERROR.
int Fail(int code);

}  // namespace winsock::detail
