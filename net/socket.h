// Non-blocking IPv4 sockets with host lookup, a buffered line reader and
// the counted start and stop of the network layer. Every wait blocks in
// poll() for short slices and pumps window messages between them.
// (Implementation: net/socket.cpp.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings.h"

struct NetSocket {
  int handle = -1;
  std::uint16_t lastError = 0;   // error code of the last failed call (10000-range codes)
  IPv4 localAddress{};
  std::uint16_t localPort = 0;   // host order
  IPv4 remoteAddress{};
  std::uint16_t remotePort = 0;  // host order
  std::uint8_t state = 0;        // 0 closed or failed, 1 connected, 2 connecting
  static constexpr std::size_t kBufferSize = 16384;
  char buffer[kBufferSize];
  std::size_t readPos = 0;
  std::size_t fillCount = 0;
};

// Library start and stop, counted.
void NetworkStart();
void NetworkStop();
void NetworkStopAll();
bool NetworkInUse();
int NetworkStartCount();
bool NetworkStarted();

// Milliseconds from a monotonic clock; deadlines compared as signed 32-bit.
std::uint32_t TickCount();
std::uint32_t Deadline(std::uint32_t milliseconds);
std::uint32_t DeadlineSeconds(std::uint32_t seconds);
bool Expired(std::uint32_t deadline);

// Streams.
bool OpenStream(NetSocket& socket, const IPv4& address, std::uint16_t port);
bool IsConnected(NetSocket& socket);
void CloseSocket(NetSocket& socket);
long Receive(NetSocket& socket, char* buffer, std::size_t length);
long Send(NetSocket& socket, const char* buffer, std::size_t length);
std::size_t SendText(NetSocket& socket, std::string_view text);
void SendLine(NetSocket& socket, std::string_view text);
bool ReadLine(NetSocket& socket, std::string& line, std::size_t maximum, unsigned timeoutSeconds,
              bool& complete);

// Datagrams.
bool OpenDatagram(NetSocket& socket, const IPv4& address, std::uint16_t port);
bool SendDatagram(NetSocket& socket, const char* buffer, std::size_t length);
bool ReceiveDatagram(NetSocket& socket, char* buffer, std::size_t maximum, unsigned waitSeconds,
                     std::size_t& count);

// Names.
IPv4 ResolveHost(std::string_view hostText, std::uint16_t& port);
std::string HostNameOf(const IPv4& address);
std::string ErrorText(int code);
