// TFIFO: a byte queue in one contiguous block, oldest byte first, so that its whole content
// can be handed to one send call. No spare capacity and no read offset, by design.
#pragma once

#include <cstdint>

#include "platform/vcl/Exception.h"

class EFIFO : public vcl::Exception {
 public:
  using Exception::Exception;
};

class ENotEnoughData : public EFIFO {
 public:
  ENotEnoughData();
};

class TFIFO {
 public:
  TFIFO() = default;
  ~TFIFO();
  TFIFO(const TFIFO&) = delete;
  TFIFO& operator=(const TFIFO&) = delete;

  const std::uint8_t* Data() const { return data_; }  // null while empty
  std::uint32_t Size() const { return size_; }

  // Adds count bytes copied from source at the end.
  void Append(const void* source, std::uint32_t count);
  // Drops count bytes from the front; ENotEnoughData (queue unchanged) when fewer are queued.
  void Remove(std::uint32_t count);

 private:
  std::uint8_t* data_ = nullptr;  // heap block of exactly size_ bytes, owned
  std::uint32_t size_ = 0;
};
