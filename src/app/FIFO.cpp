// TFIFO: every Append and every non-zero Remove reallocates the block to its exact new size
// and Remove shifts the rest to the front. Touches Data and Size only.
#include "app/FIFO.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr const char* kNotEnoughDataMessage = "Es befinden sich nicht genügend Daten im FIFO.";
}

ENotEnoughData::ENotEnoughData() : EFIFO(kNotEnoughDataMessage) {}

TFIFO::~TFIFO() { std::free(data_); }

void TFIFO::Append(const void* source, std::uint32_t count) {
  if (count == 0) return;
  const std::size_t newSize = std::size_t{size_} + count;
  auto* block = static_cast<std::uint8_t*>(std::realloc(data_, newSize));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block + size_, source, count);
  data_ = block;
  size_ = static_cast<std::uint32_t>(newSize);
}

void TFIFO::Remove(std::uint32_t count) {
  if (count > size_) throw ENotEnoughData();
  if (count == 0) return;
  const std::uint32_t remaining = size_ - count;
  if (remaining == 0) {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    return;
  }
  std::memmove(data_, data_ + count, remaining);
  // Shrinking in place cannot fail in practice; if it does, the larger block still holds
  // the remaining bytes at its start.
  if (auto* block = static_cast<std::uint8_t*>(std::realloc(data_, remaining))) data_ = block;
  size_ = remaining;
}
